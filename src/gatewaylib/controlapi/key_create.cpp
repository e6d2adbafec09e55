/*
 * Creates keys whose names the node generates, and previews a posted record without storing it.
 * Both handlers decode the body into one SessionState and pass it by reference through the steps,
 * which change it in place. Creation runs decode, name, stamp, password hash, store, answer; the
 * secrets have to be on the record before the store step, since that step writes it. A preview
 * stops after the stamp.
 */
#include "gatewaylib/controlapi/key_create.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/controlapi/key_write.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/request/real_ip.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

// Creates the key on every API it names, or every loaded API for a master key.
std::optional<Answer> StoreNewKey(const NodeServices& services, const std::string& key,
                                  user::SessionState& session, const std::string& user_ip) {
  // The expiry comes first because it is granted only while the key is not stored yet: the first
  // save ends that for the APIs that follow.
  auto store_for = [&](const apidef::APIDefinition& api) -> Status {
    ApplyPolicyKeyExpiry(services, key, session, false);
    if (!api.DontSetQuotasOnCreate) {
      services.keys->ResetQuota(key, session, false);
      // With the clock at 1000 and a renewal rate of 3600 the quota renews at 4600.
      session.QuotaRenews = NowUnix() + session.QuotaRenewalRate;
    }
    return ApplyPoliciesAndSave(services, key, session, api, false);
  };
  if (session.AccessRights.empty()) {
    if (!config::Global()->AllowMasterKeys) {
      AuditLog(key, session.OrgID, "--", user_ip)
          .WithField("status", "error")
          .WithField("err", "master keys disabled")
          .Error("Master keys disallowed in configuration, key not added.");
      return ErrorAnswer(400,
                         "Failed to create key, keys must have at least one Access Rights record "
                         "set.");
    }
    AuditLog(key, session.OrgID, "--", user_ip)
        .WithField("status", "warning")
        .Warning("No API Access Rights set on key session, adding key to all APIs.");
    auto world = services.apis();
    for (const auto& loaded : world->apis) {
      if (auto stored = store_for(*loaded.definition); !stored) {
        return CreateFailed(stored.error().message);
      }
    }
    return std::nullopt;
  }
  ResetAPILimits(session.AccessRights);
  std::vector<std::string> api_ids;
  // store_for takes the session as mutable, so the ids are copied out and the loop does not lean
  // on map iterators that a change to AccessRights could invalidate.
  for (const auto& [api_id, right] : session.AccessRights) api_ids.push_back(api_id);
  for (const auto& api_id : api_ids) {
    Status stored = Ok();
    if (auto api = services.ApiSpec(api_id)) {
      stored = store_for(*api);
    } else {
      // An API that is not loaded does not stop the creation, unlike in DoAddOrUpdate: the record
      // is saved with lifetime -1, without the policy step and without the policy expiry.
      session.QuotaRenews = NowUnix() + session.QuotaRenewalRate;
      services.keys->ResetQuota(key, session, false);
      stored = services.keys->UpdateSession(key, session, -1, false);
    }
    if (!stored) return CreateFailed(stored.error().message);
  }
  return std::nullopt;
}

}  // namespace

bool DecodeNewKey(const platform::http::Request& request, user::SessionState& session) {
  if (auto decoded = DecodeFirst(request.body, session); !decoded) {
    ApiLog()
        .WithField("status", "fail")
        .WithField("err", decoded.error().message)
        .Error("Key creation failed.");
    return false;
  }
  return true;
}

// A body that cannot be decoded is a 500 here, where HandleAddOrUpdate answers 400.
Answer Unmarshalling() { return ErrorAnswer(500, "Unmarshalling failed"); }

std::string NameNewKey(user::SessionState& session) {
  std::string key = session::GenerateToken(session.OrgID, "");
  // The generated secret replaces one sent by the client.
  if (session.HMACEnabled) session.HmacSecret = session::GenerateHMACSecret();
  return key;
}

// Overwrites both dates the client may have sent. The policies' result is ignored here, where no
// API is given; ApplyPoliciesAndSave applies them again for an API and does report a failure.
void StampNewKey(user::SessionState& session) {
  session.LastUpdated = NowUnixText();
  session.DateCreated = record::Time::Now();
  (void)session::ApplyPolicies(session, *session::Policies(), nullptr);
}

Answer StoreAndAnswer(const NodeServices& services, const std::string& key,
                      user::SessionState& session, const std::string& user_ip) {
  // A basic-auth password is never stored as sent: the key creation hashes it as every
  // other key write does.
  if (!session.BasicAuthData.Password.empty() && !SetSessionPassword(session)) {
    return CreateFailed("could not hash the password");
  }
  // An empty optional means that no save failed; otherwise the answer inside is the error to send.
  if (auto failed = StoreNewKey(services, key, session, user_ip)) return *failed;
  return Created(key, session, user_ip);
}

Answer CreateFailed(const std::string& why) {
  return ErrorAnswer(500, "Failed to create key - " + why);
}

Answer Created(const std::string& key, const user::SessionState& session,
               const std::string& user_ip) {
  ApiModifyKeySuccess reply{.Key = key, .Status = "ok", .Action = "added"};
  if (config::Global()->HashKeys) reply.KeyHash = storage::HashKey(key);
  FireTokenEvent(events::kEventTokenCreated, "Key generated.", session.OrgID, key);
  if (log::Get().Enabled(log::Level::Info)) {
    AuditLog(key, session.OrgID, "--", user_ip)
        .WithField("status", "ok")
        .Info("Generated new key: (" + config::ObfuscateKey(key) + ")");
  }
  return Reply(200, reply);
}

void CreateKeyHandler(const NodeServices& services, platform::http::Request& request,
                      platform::http::Response& response) {
  user::SessionState session;
  if (!DecodeNewKey(request, session)) return DoJSONWrite(response, Unmarshalling());
  std::string key = NameNewKey(session);
  // A certificate replaces the generated name by one made from it, so an existing key of that name
  // is refused instead of overwritten. A secret set by NameNewKey stays on the record.
  if (!session.Certificate.empty()) {
    key = session::GenerateToken(session.OrgID, session.Certificate);
    if (services.keys->SessionDetail(session.OrgID, key, false)) {
      return DoJSONWrite(response, CreateFailed("Key with given certificate already found:" + key));
    }
  }
  StampNewKey(session);
  DoJSONWrite(response,
              StoreAndAnswer(services, key, session, request::RequestIPHops(request)));
}

void PreviewKeyHandler(const NodeServices& /*services*/, platform::http::Request& request,
                       platform::http::Response& response) {
  user::SessionState session;
  if (!DecodeNewKey(request, session)) return DoJSONWrite(response, Unmarshalling());
  StampNewKey(session);
  DoJSONWrite(response, Reply(200, session));
}

}  // namespace orv::gatewaylib::controlapi
