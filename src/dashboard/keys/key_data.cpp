/*
 * Turns the fields of a key object into gateway calls and takes the answers back into the same
 * fields. Reads, single or in bulk, end in TakeDetail, which stores the session and then maps its
 * policy ids; calls that send a session run FixPolicyWrite first. The three plain creation calls
 * share TakeCreated. An event goes out only after the gateway has accepted a change, so a refused
 * call leaves no trace for listeners.
 */
#include "dashboard/keys/key_data.hpp"

#include <algorithm>

#include "config/global.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/log/logger.hpp"
#include "gatewaylib/storage/key_hash.hpp"

namespace orv::dashboard::keys {
namespace {

using gatewaylink::KeyEventArgs;

auto KeyDataLog() { return orv::log::Get().WithField("prefix", "keys"); }

void EmitKeyEvent(bool hashed, KeyEventArgs args) {
  services::Emitter().Emit(hashed ? gatewaylink::kHashedKeyEvent : gatewaylink::kKeyEvent,
                           std::move(args));
}

// The stored policy matching `search`, within the organisation when it is not empty.
std::optional<Policy> FindPolicy(portal::SearchParams search, std::string_view org_id) {
  if (!org_id.empty()) search.Append("org_id", std::string(org_id));
  Policy policy;
  // A lookup error and a missing policy look the same to callers: the two Fix methods then keep
  // the id they had, while UpdatePolicies leaves it out.
  if (!portal::PortalDBHandler{}.GetOneBySearchParam(search, policy)) return std::nullopt;
  return policy;
}

std::optional<Policy> FindPolicyByObjectId(std::string_view id, std::string_view org_id) {
  auto oid = ObjectId::FromHex(id);
  // Text that is no object id stops here without a query, so an explicit id such as "gold" passes
  // through FixPolicyWrite unchanged.
  if (!oid) return std::nullopt;
  return FindPolicy({{"_id", *oid}}, org_id);
}

}  // namespace

std::string GetHash(std::string_view key_id) {
  if (config::Global()->HashKeys) return gatewaylib::storage::HashStr(key_id);
  return std::string(key_id);
}

std::string DeveloperOfKey(const SessionState& session) {
  const auto& meta = session.MetaData;
  if (!meta.is_object()) return {};
  auto it = meta.find("orv_developer_id");
  // A value of another type, such as the number 7, counts as no developer and never reaches the
  // string conversion.
  if (it == meta.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool KeyData::GetDetail(const KeyOptions& options) {
  return TakeDetail(options, Orv().GetKeyDetail(options));
}

std::vector<std::optional<KeyData>> GetKeyDetails(std::span<const KeyOptions> options) {
  auto details = Orv().GetKeyDetails(options);
  // Slots are filled by index, so a failed read leaves a gap and does not shift later keys.
  // Pairing with options[i] needs the client to answer in the order of the options, with no more
  // entries than they have.
  std::vector<std::optional<KeyData>> keys(details.size());
  for (std::size_t i = 0; i < details.size(); ++i) {
    KeyData key;
    if (key.TakeDetail(options[i], std::move(details[i]))) keys[i] = std::move(key);
  }
  return keys;
}

bool KeyData::TakeDetail(const KeyOptions& options, Partial<SessionState> detail) {
  // The session is replaced before the status is looked at, so a failed read also overwrites what
  // Data held. A caller that still needs something from the old session must copy it first.
  Data = std::move(detail.value);
  if (!detail.ok()) {
    if (!options.AutoGuess)
      KeyDataLog().WithError(detail.error().message).Error("Key detail request failed");
    return false;
  }
  FixPolicyRead();
  // The id is filed by how the caller named the key. A hash cannot be turned back into a key, so
  // KeyId then stays as it was.
  if (options.HashKeys) {
    KeyHash = options.KeyID;
  } else {
    KeyId = options.KeyID;
    if (config::Global()->HashKeys) KeyHash = GetHash(KeyId);
  }
  return true;
}

void KeyData::FixPolicyRead() {
  if (!config::Global()->AllowExplicitPolicyID) return;
  std::vector<std::string> mapped;
  for (auto& id : Data.PolicyIDs()) {
    // The search uses the session's own organisation, since another one may use the same explicit
    // id. Data must therefore be filled before this runs.
    auto policy = FindPolicy({{"id", id}}, Data.OrgID);
    mapped.push_back(policy ? policy->MID.Hex() : std::move(id));
  }
  Data.SetPolicies(std::move(mapped));
}

void KeyData::FixPolicyWrite() {
  // Only the single ApplyPolicyID is mapped; the ApplyPolicies list goes out as it stands.
  if (!config::Global()->AllowExplicitPolicyID || Data.ApplyPolicyID.empty()) return;
  auto policy = FindPolicyByObjectId(Data.ApplyPolicyID, Data.OrgID);
  if (policy && !policy->ID.empty()) Data.ApplyPolicyID = policy->ID;
}

namespace {

// Takes the gateway's answer to a key creation: the key and its hash, the session as the
// gateway now holds it (when `read_back`), then "key_event" "create".
Status TakeCreated(KeyData& key, Result<CreatedKey> created, bool read_back) {
  // On failure the key keeps the fields it was sent with.
  if (!created) {
    KeyDataLog().Warning("Failed create:" + created.error().message);
    return std::unexpected(created.error());
  }
  key.KeyId = created->Key;
  key.KeyHash = created->KeyHash;
  const std::string org_id = key.Data.OrgID;  // a failed read-back leaves an empty session
  // The result is not checked: the key already exists in the gateway, so the event and Ok follow
  // even when this read fails.
  if (read_back) key.GetDetail({.KeyID = key.KeyId});
  EmitKeyEvent(false, {.key = created->Key, .orgID = org_id, .eventType = "create"});
  return Ok();
}

}  // namespace

Status KeyData::Create() {
  FixPolicyWrite();
  return TakeCreated(*this, Orv().CreateKey(Data), true);
}

Status KeyData::CreateCustom() {
  FixPolicyWrite();
  // KeyId goes in as the wanted id and is then overwritten with the key the gateway reports.
  return TakeCreated(*this, Orv().CreateCustomKey(KeyId, Data), true);
}

Status KeyData::Add() {
  FixPolicyWrite();
  return TakeCreated(*this, Orv().CreateKey(Data), false);
}

Status KeyData::AddBasicAuth(std::string_view user_name) {
  FixPolicyWrite();
  if (user_name.empty()) return Fail("user is empty", ErrorKind::kInvalidArgument);
  auto key = Orv().AddBasicAuthKey(user_name, Data);
  if (!key) return std::unexpected(key.error());
  KeyId = std::move(*key);
  return Ok();
}

Status KeyData::Preview() {
  FixPolicyWrite();
  auto preview = Orv().PreviewKey(Data);
  // As in TakeDetail, Data is overwritten even when the call failed.
  Data = std::move(preview.value);
  if (!preview.ok()) {
    KeyDataLog().Warning("Failed preview:" + preview.error().message);
    return preview.status;
  }
  return Ok();
}

bool KeyData::Update(std::string_view suppress_reset, bool hashed, bool force_hashed,
                     bool id_is_user_name) {
  FixPolicyWrite();
  if (hashed && !config::Global()->EnableUpdateKeyByHash && !force_hashed) {
    KeyDataLog().Warning(
        "Did not allow to update key by hash (config enable_update_key_by_hash=false)");
    return false;
  }
  // A non-empty KeyId wins even when `hashed` is set; `hashed` still decides the option sent and
  // the event name.
  const std::string id = KeyId.empty() && hashed ? KeyHash : KeyId;
  KeyOptions options{.KeyID = id, .HashKeys = hashed, .IsKeyUsername = id_is_user_name};
  if (!Orv().UpdateKey(options, Data, suppress_reset)) return false;
  EmitKeyEvent(hashed, {.key = id,
                        .orgID = Data.OrgID,
                        .eventType = "update",
                        .suppressResetKey = std::string(suppress_reset)});
  return true;
}

bool KeyData::UpdatePolicies(std::string_view key_id, const std::vector<std::string>& policy_ids) {
  record::NullableList<std::string> sent(policy_ids);
  std::string event_org;
  if (config::Global()->AllowExplicitPolicyID) {
    sent = record::NullableList<std::string>::Empty();
    // Order is kept. For a policy with explicit id "gold" and one without any, the list sent is
    // "gold" followed by the second policy's object id.
    for (const auto& id : policy_ids) {
      // The ids are object ids of stored policies; one that names none is dropped.
      auto policy = FindPolicyByObjectId(id, {});
      event_org = policy ? policy->OrgID : "";
      if (policy) sent.push_back(policy->ID.empty() ? id : policy->ID);
    }
  }
  if (!Orv().UpdatePolicies(key_id, sent)) return false;
  if (!event_org.empty()) {
    EmitKeyEvent(true, {.key = std::string(key_id), .orgID = event_org, .eventType = "update"});
  }
  return true;
}

bool KeyData::Delete(KeyOptions options, bool force_hashed) {
  if (options.HashKeys && !config::Global()->EnableDeleteKeyByHash && !force_hashed) {
    KeyDataLog()
        .WithField("apiID", options.APIID)
        .Warning("Did not allow to delete key by hash (config enable_delete_key_by_hash=false)");
    return false;
  }
  const std::string id = KeyId.empty() && options.HashKeys ? KeyHash : KeyId;
  // Whatever KeyID the caller put in the options is replaced by this object's own.
  options.KeyID = id;
  if (!Orv().DeleteKey(options)) return false;
  // Organisation and developer come from Data as it stands; nothing is read here, so a caller that
  // wants them in the event must load the session before deleting.
  EmitKeyEvent(
      options.HashKeys,
      {.key = id, .orgID = Data.OrgID, .eventType = "delete", .devID = DeveloperOfKey(Data)});
  return true;
}

Status KeyData::IsOwner(const users::User& user) const {
  if (!config::Global()->EnableOwnership || Data.AccessRights.empty()) return Ok();
  for (const auto& [key, access] : Data.AccessRights) {
    // One owned API is enough. The API is taken from the entry's APIID, not from the map key.
    if (apis::IsAPIOwner(user, access.APIID, nullptr)) return Ok();
  }
  return Fail(std::string(kNoPolicyApiAccess), ErrorKind::kPermissionDenied);
}

bool Keys::GetKeys(std::string_view filter, std::string_view api_id) {
  auto keys = Orv().GetKeys(filter, api_id);
  if (!keys.ok()) {
    KeyDataLog().WithError(keys.error().message).Error("Key request failed");
    return false;
  }
  // Reached only on success, so a failed listing keeps the previous ids.
  Data = std::move(keys.value);
  return true;
}

bool Keys::SearchKeys(std::string_view filter, std::string_view query, std::string_view api_id) {
  if (!GetKeys(filter, api_id)) return false;
  auto& ids = Data.ApiKeys;
  // A case-sensitive substring match, done here on the gateway's answer. An empty query is found
  // at position 0 of every id and so removes nothing.
  std::erase_if(ids, [&](const std::string& id) { return id.find(query) == std::string::npos; });
  return true;
}

void KeysDetailed::Sort() {
  std::sort(Keys.begin(), Keys.end(), [](const KeyData& a, const KeyData& b) {
    // The comparison has to stay strict: std::sort needs equal dates to compare false both ways,
    // which >= would break.
    return a.Data.DateCreated > b.Data.DateCreated;
  });
}

}  // namespace orv::dashboard::keys
