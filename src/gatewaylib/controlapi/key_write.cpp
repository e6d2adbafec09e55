/*
 * Writes key records sent by PUT or POST and supplies the steps that key creation shares.
 * HandleAddOrUpdate decodes the body, merges in what an update must keep from the stored record,
 * settles the final key name and passes the session to DoAddOrUpdate. That function saves the same
 * record once per API, each time after the expiry, quota and policy steps, which change the
 * session in place. The expiry step looks at the store, so it has to run before the save.
 */
#include "gatewaylib/controlapi/key_write.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/session/lifetime.hpp"
#include "lib/secure/bcrypt.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/key_token.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

bool IsEmptyLimit(const user::APILimit& limit) {
  return record::ToJson(limit) == record::ToJson(user::APILimit{}) && limit.SetBy.empty();
}

// The stored record's quota renewal for each API whose limit both records carry.
void KeepQuotaRenewals(user::SessionState& session, const user::SessionState& stored) {
  // These values survive only because DoAddOrUpdate, called with dont_reset, then skips its own
  // update of LastUpdated and the quota reset.
  session.QuotaRenews = stored.QuotaRenews;
  session.LastUpdated = stored.LastUpdated;
  for (auto& [api_id, right] : session.AccessRights) {
    auto old = stored.AccessRights.find(api_id);
    if (!right.Limit || old == stored.AccessRights.end() || !old->second.Limit) continue;
    right.Limit->QuotaRenews = old->second.Limit->QuotaRenews;
  }
}

// Clears the counter and starts a new period together: at time 1000 with a rate of 60, the next
// renewal is 1060.
void ResetQuotaRenewal(const NodeServices& services, const std::string& key_name,
                       user::SessionState& session, bool hashed) {
  services.keys->ResetQuota(key_name, session, hashed);
  session.QuotaRenews = NowUnix() + session.QuotaRenewalRate;
}

}  // namespace

void FireTokenEvent(std::string_view event, std::string_view message, const std::string& org,
                    const std::string& key) {
  events::EventTokenMeta meta;
  meta.Default.Message = std::string(message);
  meta.Org = org;
  meta.Key = key;
  events::FireSystemEvent(std::string(event), record::ToJsonValue(meta));
}

void ResetAPILimits(record::NullableMap<user::AccessDefinition>& access_rights) {
  for (auto& [api_id, right] : access_rights) {
    // A limit with SetBy filled in stays, even if its other fields hold defaults.
    if (right.Limit && IsEmptyLimit(*right.Limit)) right.Limit.reset();
  }
}

void ApplyPolicyKeyExpiry(const NodeServices& services, const std::string& key_name,
                          user::SessionState& session, bool hashed) {
  auto policies = session::Policies();
  for (const auto& id : session.PolicyIDs()) {
    auto found = policies->find(id);
    if (found == policies->end()) continue;
    if (found->second.KeyExpiresIn <= 0) continue;
    // A key already stored keeps its expiry, so an update does not extend it. For a new key the
    // last matching policy wins: with 3600 and then 60, the key expires 60 seconds from now.
    if (services.keys->SessionDetail(session.OrgID, key_name, hashed)) continue;
    session.Expires = NowUnix() + found->second.KeyExpiresIn;
  }
}

// Reads only the given policy map, not the store, so it does not tell whether the key is new. Ids
// missing from the map are passed over.
bool PolicySetsKeyExpiry(const user::SessionState& session, const session::PolicyMap& policies) {
  for (const auto& id : session.PolicyIDs()) {
    auto found = policies.find(id);
    if (found != policies.end() && found->second.KeyExpiresIn > 0) return true;
  }
  return false;
}

// On failure the record is left untouched. On success the plain password is gone from it, so a
// second call would hash the hash.
bool SetSessionPassword(user::SessionState& session) {
  auto hashed = secure::BcryptHash(session.BasicAuthData.Password);
  if (!hashed) {
    ApiLog().WithError(hashed.error().message).Error("Could not hash password");
    return false;
  }
  session.BasicAuthData.Hash = "bcrypt";
  session.BasicAuthData.Password = *hashed;
  return true;
}

Status ApplyPoliciesAndSave(const NodeServices& services, const std::string& key_name,
                            user::SessionState& session, const apidef::APIDefinition& api,
                            bool hashed) {
  // Policies go first because the lifetime is computed from the session they have changed; if they
  // fail, nothing is written.
  if (auto applied = session::ApplyPolicies(session, *session::Policies(), &api); !applied) {
    return applied;
  }
  std::int64_t lifetime = session::Lifetime(session, api.SessionLifetime, *config::Global());
  return services.keys->UpdateSession(key_name, session, lifetime, hashed);
}

Status DoAddOrUpdate(const NodeServices& services, const std::string& key_name,
                     user::SessionState& session, bool dont_reset, bool hashed) {
  if (!dont_reset) session.LastUpdated = NowUnixText();
  auto conf = config::Global();
  if (session.AccessRights.empty()) {
    if (!conf->AllowMasterKeys) {
      ApiLog().Error("Master keys disallowed in configuration, key not added.");
      return Fail("Master keys not allowed", ErrorKind::kPermissionDenied);
    }
    ApiLog().Warning("No API Access Rights set, adding key to ALL.");
    auto world = services.apis();
    for (const auto& loaded : world->apis) {
      // For a master key only dont_reset decides about the reset; DontSetQuotasOnCreate is
      // consulted just in the branch for named APIs.
      if (!dont_reset) ResetQuotaRenewal(services, key_name, session, hashed);
      ApplyPolicyKeyExpiry(services, key_name, session, hashed);
      if (auto saved =
              ApplyPoliciesAndSave(services, key_name, session, *loaded.definition, hashed);
          !saved) {
        return saved;
      }
    }
  } else {
    ResetAPILimits(session.AccessRights);
    std::vector<std::string> api_ids;
    // The ids are copied because the policy step below gets the session as mutable and may alter
    // the map.
    for (const auto& [api_id, right] : session.AccessRights) api_ids.push_back(api_id);
    for (const auto& api_id : api_ids) {
      auto api = services.ApiSpec(api_id);
      if (!api) {
        AuditLog(key_name, session.OrgID, api_id)
            .Error("Could not add key for this API ID, API doesn't exist.");
        // The first API that is not loaded ends the write with an error; saves made for earlier
        // ids remain.
        return Fail("API must be active to add keys", ErrorKind::kNotFound);
      }
      ApplyPolicyKeyExpiry(services, key_name, session, hashed);
      if (!api->DontSetQuotasOnCreate && !dont_reset) {
        ResetQuotaRenewal(services, key_name, session, hashed);
      }
      if (auto saved = ApplyPoliciesAndSave(services, key_name, session, *api, hashed); !saved) {
        return saved;
      }
    }
  }
  AuditLog(key_name, session.OrgID, "--")
      .WithField("expires", std::to_string(session.Expires))
      .Info("Key added or updated.");
  return Ok();
}

Answer HandleAddOrUpdate(const NodeServices& services, const std::string& key_name,
                         platform::http::Request& request, bool hashed) {
  bool suppress_reset = request.Query("suppress_reset") == "1";
  user::SessionState session;
  auto decoded = CheckBodyValues(request.body);
  if (decoded) decoded = record::FromJson(request.body, session);
  if (!decoded) {
    log::Get().Error("Couldn't decode new session object: " + decoded.error().message);
    return ErrorAnswer(400, "Request malformed");
  }
  (void)session::ApplyPolicies(session, *session::Policies(), nullptr);

  // PUT needs an existing record and keeps its creation date; a POST makes a new name from the
  // organisation and the given one.
  bool update = request.method == "PUT";
  std::string key = key_name;
  std::optional<user::SessionState> stored;
  if (update) {
    stored = services.keys->SessionDetail(session.OrgID, key, hashed);
    if (!stored) {
      log::Get().Error("Could not find key when updating");
      return ErrorAnswer(404, "Key is not found");
    }
    session.DateCreated = stored->DateCreated;
    if (suppress_reset) KeepQuotaRenewals(session, *stored);
  } else {
    session.DateCreated = record::Time::Now();
    key = session::GenerateToken(session.OrgID, key);
  }

  // A past expiry stays as sent on creation (the key is stored expired and refused at use);
  // an update with a past expiry keeps the stored one.
  if (session.Expires > 1 && NowUnix() > session.Expires && stored) {
    session.Expires = stored->Expires;
  }

  if (!session.BasicAuthData.Password.empty()) {
    bool rehash = true;
    if (stored) {
      // A client that sends back the record it read carries the stored hash as password; hashing
      // that again would lock the user out, so only a differing value is hashed.
      rehash = session.BasicAuthData.Password != stored->BasicAuthData.Password;
      if (rehash) {
        log::Get().Debug("Passwords dont match, original password is being replaced");
        log::Get().Info("Changing password");
      }
    }
    if (rehash && !SetSessionPassword(session)) return ErrorAnswer(500, kFailedToCreateKey);
  } else if (stored && !stored->BasicAuthData.Password.empty()) {
    // An update without a password keeps the old one, together with the name of its hash method.
    session.BasicAuthData.Password = stored->BasicAuthData.Password;
    session.BasicAuthData.Hash = stored->BasicAuthData.Hash;
  }

  // An update may name the key without its organisation. If the store holds the full token for
  // that name, the write goes there instead of making a second record under the short name.
  if (update && storage::TokenOrg(key).empty()) {
    std::string token = session::GenerateToken(session.OrgID, key);
    if (services.keys->Store()->GetKey(token)) key = token;
  }
  if (!DoAddOrUpdate(services, key, session, suppress_reset, hashed)) {
    return ErrorAnswer(500, kFailedToCreateKey);
  }

  FireTokenEvent(update ? "TokenUpdated" : events::kEventTokenCreated, "Key modified.",
                 session.OrgID, key);
  ApiModifyKeySuccess reply{.Key = key, .Status = "ok", .Action = update ? "modified" : "added"};
  if (config::Global()->HashKeys && !update) {
    // A key addressed by hash is its own hash already and must not be hashed twice.
    reply.KeyHash = hashed ? key : storage::HashKey(key);
  }
  return Reply(200, reply);
}

}  // namespace orv::gatewaylib::controlapi
