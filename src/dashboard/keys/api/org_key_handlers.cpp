// The admin API's organisation keys: create, read, update, delete and list, each through the
// gateways.
#include "dashboard/access/audit_log.hpp"
#include "dashboard/keys/api/oauth_certs_handlers.hpp"
#include "dashboard/keys/org_keys.hpp"
#include "dashboard/web/api_model.hpp"
#include "dashboard/web/pagination.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::keys::api {
namespace {

constexpr std::string_view kOrgKeySchema = "./schemas/org_key_data.json";
constexpr std::string_view kMalformedBody = "Request body malformed";

orv::log::Entry OrgKeyHandlersLog() {
  return orv::log::Get().WithField("prefix", "keys");
}

// Checks a key body against the schema; answers 400 when it fails.
bool ValidateOrgKeyObject(AdminContext& ctx, std::string_view body) {
  // When this fails, the response is written before it returns false, so the caller must return
  // without answering again.
  auto check = web::ApiModel{std::string(kOrgKeySchema)}.IsJsonValid(body);
  if (check.valid) return true;
  if (!check.errors.empty()) {
    ctx.HandleValidationError("Key object validation failed.", 400, web::ErrorTexts(check.errors));
  } else {
    ctx.HandleError("Key object validation failed, most likely malformed input", 400);
  }
  return false;
}

}  // namespace

// Creates a key whose id is the organisation id given in the body. Each step up to creation ends
// the request when it fails, so the audit entry is made only for a key that was created.
void CreateOrgKey(AdminContext& ctx) {
  const std::string& body = ctx.Request().body;
  if (!ValidateOrgKeyObject(ctx, body)) return;
  SessionState session;
  if (auto decoded = record::FromJson(body, session); !decoded) {
    OrgKeyHandlersLog().Error("Unmarshalling request body failed with error: " +
                              decoded.error().message);
    return ctx.HandleError(kMalformedBody, 403);
  }
  // The organisation id becomes the key id below, so an empty one would leave the key without an
  // id.
  if (session.OrgID.empty()) {
    OrgKeyHandlersLog().Error("OrgId cannot be empty");
    return ctx.HandleError("OrgId cannot be empty", 500);
  }
  // Braced initialisers run left to right, so KeyId is copied from the session before Data moves
  // it away.
  KeyData key{.KeyId = session.OrgID, .Data = std::move(session)};
  if (auto created = keys::CreateOrgKey(key); !created) {
    OrgKeyHandlersLog().Error("Failed to save new session object to Orv: " +
                              created.error().message);
    return ctx.HandleError("Failed to save new session object to Orv: " + created.error().message,
                           403);
  }
  // Serialised once creation has succeeded and used twice: as the new state in the audit, against
  // a JSON null for the old one, and as the answer.
  std::string json = record::ToJson(key);
  access::PutAuditDiffToReqCtx(ctx, "null", json);
  WriteJson(ctx, json);
}

void GetOrgKey(AdminContext& ctx) {
  KeyData key;
  // Any failure to load answers 404; the cause is not told apart.
  if (!GetOrgKeyDetail(key, {.KeyID = std::string(ctx.Param("keyId"))})) {
    OrgKeyHandlersLog().Error("key retrieval failed");
    return ctx.HandleError("Could not get Org key details", 404);
  }
  WriteJson(ctx, record::ToJson(key));
}

void DeleteOrgKey(AdminContext& ctx) {
  KeyData key{.KeyId = std::string(ctx.Param("keyId"))};
  if (!keys::DeleteOrgKey(key, {})) return ctx.HandleError("Could not delete key", 500);
  ctx.HandleOK("Key deleted successfully");
}

void UpdateOrgKey(AdminContext& ctx) {
  const std::string& body = ctx.Request().body;
  if (!ValidateOrgKeyObject(ctx, body)) return;
  const std::string key_id(ctx.Param("keyId"));
  KeyData key{.KeyId = key_id};
  if (auto decoded = record::FromJson(body, key.Data); !decoded) {
    OrgKeyHandlersLog()
        .WithError(decoded.error().message)
        .Error("Unmarshalling request body failed, malformed");
    return ctx.HandleError(kMalformedBody, 403);
  }
  // The body must repeat the id from the path: for key "org1", a body whose OrgID is "org2" or
  // empty is refused before anything is read or written.
  if (key.Data.OrgID != key_id) {
    OrgKeyHandlersLog().Error("Invalid operation: Trying to update orgID of org key");
    return ctx.HandleError("Updating orgID of org key is not allowed", 500);
  }
  // Read before the update, both to refuse a missing key and to keep the old state for the audit
  // diff.
  KeyData current;
  if (!GetOrgKeyDetail(current, {.KeyID = key_id})) {
    OrgKeyHandlersLog().Error("key retrieval failed");
    return ctx.HandleError("Org key doesn't exist", 404);
  }
  if (!keys::UpdateOrgKey(key, ctx.Request().Query("reset_quota"))) {
    OrgKeyHandlersLog().Error("Failed to update session object to Orv");
    return ctx.HandleError("Failed to update session object to Orv", 403);
  }
  access::PutAuditDiffToReqCtx(ctx, record::ToJson(current.Data), record::ToJson(key.Data));
  ctx.HandleOK("Key updated");
}

void GetAllOrgKeys(AdminContext& ctx) {
  Keys keys;
  if (!GetOrgKeyList(keys)) return ctx.HandleError("Could not retrieve keys", 404);
  auto& ids = keys.Data.ApiKeys;
  auto page = web::GetPageData(ctx, static_cast<std::int64_t>(ids.size()));
  if (!ids.empty()) {
    // The tail goes first so that page.start still counts from the original front: with 25 ids,
    // start 10 and end 20, the first erase leaves 0 to 19 and the second 10 to 19. This needs 0 <=
    // start <= end <= size.
    ids.erase(ids.begin() + page.end, ids.end());
    ids.erase(ids.begin(), ids.begin() + page.start);
  }
  keys.Pages = page.pages;
  WriteJson(ctx, record::ToJson(keys));
}

}  // namespace orv::dashboard::keys::api
