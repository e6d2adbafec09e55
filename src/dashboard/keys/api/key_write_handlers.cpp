// Changing keys: preview, the three ways of creating one, update and delete.
#include "config/global.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/keys/api/handlers.hpp"
#include "dashboard/keys/api/key_steps.hpp"
#include "dashboard/keys/api/portal_cleanup.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::keys::api {
namespace {

auto KeyWriteHandlersLog() { return orv::log::Get().WithField("prefix", "keys"); }

// Selects the schema, the source of the key's name and the KeyData call in CreateKeyOfKind.
enum class KeyKind { kPlain = 1, kBasicAuth = 2, kCustom = 3 };

constexpr std::string_view kSaveFailed = "Failed to save new session object to Orv: ";

// Detailed recording is not offered in the cloud.
void ApplyRecordingRule(SessionState& session) {
  // The flag is cleared silently: the request still succeeds, and the saved session has recording
  // off.
  if (session.EnableDetailedRecording && config::Global()->UI.Cloud) {
    session.EnableDetailedRecording = false;
  }
}

// The checks every new or changed session passes: its policies and its access rights.
bool CheckKey(APIContext& ctx, const KeyData& key) {
  // The policies are loaded only to prove that they exist. The && stops at the first failure, so
  // at most one error is answered.
  return LoadKeyPolicies(ctx, Caller(ctx), key.Data) && CheckAccessRights(ctx, key);
}

// Shared body of the create endpoints. `user_name` matters only for kBasicAuth and `key_id` only
// for kCustom; callers pass "" for what does not apply. Nothing reaches the gateways until the
// schema, the decoding, the policies and the access rights have all passed.
void CreateKeyOfKind(APIContext& ctx, KeyKind kind, std::string_view user_name,
                     std::string_view key_id) {
  const std::string& body = ctx.Request().body;
  if (!ValidateKeyObject(ctx, body,
                         kind == KeyKind::kBasicAuth ? kBasicAuthSchema : kKeyDataSchema))
    return;
  auto session = DecodeKeyBody(ctx);
  if (!session) return;
  ApplyRecordingRule(*session);

  KeyData key;
  key.Data = std::move(*session);
  // Overwrites whatever organisation the body named, so a key is always created in the caller's
  // own.
  key.Data.OrgID = Caller(ctx).OrgID;
  if (kind == KeyKind::kCustom) key.KeyId = std::string(key_id);
  if (!CheckKey(ctx, key)) return;

  Status made;
  switch (kind) {
    case KeyKind::kBasicAuth:
      // A name from the path wins over the one in the body. With path name "ann" and body user
      // "bob" the key is made for "ann"; with an empty path name it is made for "bob".
      made = key.AddBasicAuth(user_name.empty() ? std::string_view(key.Data.BasicAuthData.User)
                                                : user_name);
      break;
    case KeyKind::kCustom:
      made = key.CreateCustom();
      break;
    case KeyKind::kPlain:
      made = key.Create();
      break;
  }
  if (!made) {
    KeyWriteHandlersLog().Error("Failed to save new key object to Orv: " + made.error().message);
    return ctx.HandleError(std::string(kSaveFailed) + made.error().message, 403);
  }
  const std::string json = record::ToJson(key);
  // A new key has no earlier state, so the audit diff starts from JSON null. The same text serves
  // as the response, which keeps the audit entry and the answer identical.
  access::PutAuditDiffToReqCtx(ctx, "null", json);
  ctx.WriteJSON(json);
}

}  // namespace

// Follows the path of a create up to the checks, then asks for a preview instead of a new key. No
// audit diff is recorded.
void PreviewKey(APIContext& ctx) {
  const std::string& body = ctx.Request().body;
  if (!ValidateKeyObject(ctx, body, kKeyDataSchema)) return;
  auto session = DecodeKeyBody(ctx);
  if (!session) return;
  KeyData key;
  key.Data = std::move(*session);
  key.Data.OrgID = Caller(ctx).OrgID;
  if (!CheckKey(ctx, key)) return;
  if (auto previewed = key.Preview(); !previewed) {
    KeyWriteHandlersLog().Error("Failed to save new session object to Orv: " +
                                previewed.error().message);
    return ctx.HandleError(std::string(kSaveFailed) + previewed.error().message, 403);
  }
  ctx.WriteJSON(record::ToJson(key));
}

void CreateKey(APIContext& ctx) {
  // Only the exact value "true" selects basic authentication. The user name then has to come from
  // the body, as this route passes none.
  const bool basic_auth = ctx.Request().FormValue("basic_auth") == "true";
  CreateKeyOfKind(ctx, basic_auth ? KeyKind::kBasicAuth : KeyKind::kPlain, "", "");
}

void CreateKeyWithBasicAuth(APIContext& ctx) {
  CreateKeyOfKind(ctx, KeyKind::kBasicAuth, ctx.Param("username"), "");
}

void CreateCustomKey(APIContext& ctx) {
  CreateKeyOfKind(ctx, KeyKind::kCustom, "", ctx.Param("keyId"));
}

// Replaces the session of an existing key. The stored key is read first, both to prove that it
// belongs to the caller's organisation and to keep the old state for the audit diff. The body is a
// full session, not a patch: nothing is merged from the stored one.
void UpdateKey(APIContext& ctx) {
  KeyOptions options = KeyOptionsFromRequest(ctx);
  KeyWriteHandlersLog().Debug("API ID IS:" + options.APIID);
  const users::User& user = Caller(ctx);
  const std::string& body = ctx.Request().body;

  KeyData existing;
  // A missing key and one of another organisation get the same answer, so the response does not
  // tell which it was. `options` may come back changed by the guess.
  if (auto owned = GetKeyDetailsWithOwnerCheck(user, options, existing); !owned) {
    KeyWriteHandlersLog().WithError(owned.error().message).Error(kNonOwnedKey);
    return ctx.HandleError(kNonOwnedKey, 400);
  }
  if (!ValidateKeyObject(ctx, body, kKeyDataSchema)) return;
  auto session = DecodeKeyBody(ctx);
  if (!session) return;

  KeyData updated;
  updated.KeyId = options.KeyID;
  updated.Data = std::move(*session);
  ApplyRecordingRule(updated.Data);
  // Called directly rather than through CheckKey, because the partitions of the loaded policies
  // are needed below.
  auto policies = LoadKeyPolicies(ctx, user, updated.Data);
  if (!policies) return;
  // A policy that carries access rights (or no limits at all) takes over the key's rights.
  for (const auto& policy : *policies) {
    const auto& p = policy.Partitions;
    // A policy with only Quota set leaves the key's rights alone; one with Acl set, or with none
    // of the four flags, clears them. One such policy is enough, hence the break.
    if (p.Acl || (!p.Quota && !p.RateLimit && !p.PerAPI)) {
      updated.Data.AccessRights = {};
      break;
    }
  }
  updated.Data.OrgID = user.OrgID;
  // Must follow the clearing above, so that the rights checked are those that will be saved.
  if (!CheckAccessRights(ctx, updated)) return;

  // The hash and user-name flags are those that found the key, so the update goes to the same
  // entry as the read.
  if (!updated.Update(ctx.Request().FormValue("suppress_reset"), options.HashKeys, false,
                      options.IsKeyUsername)) {
    KeyWriteHandlersLog().Error("Failed to update session object to Orv");
    return ctx.HandleError("Failed to update session object to Orv", 403);
  }
  // Recorded only once the gateways accepted the update, so a refused change leaves no diff.
  access::PutAuditDiffToReqCtx(ctx, &existing.Data, &updated.Data);
  ctx.HandleOK("Key updated");
}

// The key is read before it is deleted because both the organisation check and the portal cleanup
// need its session.
void DeleteKey(APIContext& ctx) {
  KeyOptions options = KeyOptionsFromRequest(ctx);
  KeyData key;
  if (auto owned = GetKeyDetailsWithOwnerCheck(Caller(ctx), options, key); !owned) {
    KeyWriteHandlersLog().WithError(owned.error().message).Error(kNonOwnedKey);
    return ctx.HandleError(kNonOwnedKey, 400);
  }
  if (!key.Delete(options, false)) return ctx.HandleError("Could not delete key", 500);
  // Cleanup starts only after the gateway delete succeeded, and only for a key tied to a
  // developer. The developer is taken from the key before the key is moved away; neither `key` nor
  // `options` may be used after this block. The answer does not depend on how the cleanup ends.
  if (std::string developer = DeveloperOfKey(key.Data); !developer.empty()) {
    StartPortalCleanup(std::move(developer), std::move(key), std::move(options));
  }
  ctx.HandleOK("Key deleted successfully");
}

}  // namespace orv::dashboard::keys::api
