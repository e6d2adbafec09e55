/*
 * Runs the organisation-key operations through the control-API client, moving session data between
 * its replies and the caller's records. Reads and creation log a refusal; update and deletion
 * report it only as false.
 */
#include "dashboard/keys/org_keys.hpp"

#include "lib/log/logger.hpp"

namespace orv::dashboard::keys {
namespace {

orv::log::Entry OrgKeysLog() { return orv::log::Get().WithField("prefix", "keys"); }

}  // namespace

bool GetOrgKeyDetail(KeyData& key, const KeyOptions& options) {
  auto detail = Orv().GetOrgKeyDetail(options);
  // Moved before the check, so a failed read also replaces key.Data, while KeyId changes only on
  // success.
  key.Data = std::move(detail.value);
  if (!detail.ok()) {
    OrgKeysLog().WithError(detail.error().message).Error("Key detail request failed");
    return false;
  }
  key.KeyId = options.KeyID;
  return true;
}

bool GetOrgKeyList(Keys& keys) {
  auto list = Orv().GetOrgKeyList();
  keys.Data = std::move(list.value);
  if (!list.ok()) {
    OrgKeysLog().WithError(list.error().message).Error("Key request failed");
    return false;
  }
  return true;
}

Status CreateOrgKey(KeyData& key) {
  auto created = Orv().CreateOrgKey(key.Data);
  if (!created) {
    OrgKeysLog().Warning("Failed to create key: " + created.error().message);
    return std::unexpected(created.error());
  }
  // Set before the read-back, which needs the id and does not set it when it fails.
  key.KeyId = *created;
  // A failed read-back leaves what it could read; the key exists all the same.
  (void)GetOrgKeyDetail(key, {.KeyID = key.KeyId});
  return Ok();
}

bool UpdateOrgKey(const KeyData& key, std::string_view reset_quota) {
  OrgKeysLog().Debug("Args OrgId=" + key.Data.OrgID);
  OrgKeysLog().Debug("Set opts as=" + key.KeyId);
  return Orv().UpdateOrgKey({.KeyID = key.KeyId}, key.Data, reset_quota).has_value();
}

bool DeleteOrgKey(const KeyData& key, KeyOptions options) {
  // The key's own id overrides a KeyID in the caller's options; the other options go through
  // unchanged.
  options.KeyID = key.KeyId;
  return Orv().DeleteOrgKey(options).has_value();
}

}  // namespace orv::dashboard::keys
