/*
 * Turns the claims of a verified token into a session for its user. ProcessCentralisedJwt first
 * does the lookups that may block, then settles on a base policy, then either brings the stored
 * session in line with the policies or makes a new one. After that it raises the expiry, lets
 * scope-mapped policies replace the list, and binds the result under the computed session id. The
 * local `update` flag gathers along the way whether the session differs from the stored one, and
 * SetSession receives it at the end.
 */
#include "gatewaylib/middleware/tokenauth/jwt_centralised.hpp"

#include <algorithm>

#include "gatewaylib/middleware/tokenauth/jwt_claims.hpp"
#include "gatewaylib/middleware/raw_key_session.hpp"
#include "gatewaylib/middleware/tokenauth/token_steps_common.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/session/session_from_policy.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

namespace jose = platform::oauthclient;

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Order does not count: {p1, p2} equals {p2, p1}, so a mere reordering schedules no write.
bool PoliciesEqualTo(const user::SessionState& session, const std::vector<std::string>& ids) {
  if (session.ApplyPolicies.size() != ids.size()) return false;
  return std::all_of(session.ApplyPolicies.begin(), session.ApplyPolicies.end(),
                     [&](const std::string& id) { return Contains(ids, id); });
}

struct BasePolicy {
  // Empty while would_block is false means that the claims led to no policy, which lets the caller
  // fall back to the default policies.
  std::optional<std::string> id;
  bool would_block = false;  // the client key's session is not cached on the I/O thread
};

// The policy named by jwt_policy_field_name, else the first policy of the client key named by
// jwt_client_base_field.
BasePolicy BasePolicyId(const Exchange& x, const Json& claims) {
  const auto& d = *x.api.definition();
  // A configured policy field settles the search: when its claim is missing, not a string or
  // empty, the client field below is not tried.
  if (!d.JWTPolicyFieldName.empty()) {
    auto it = claims.find(d.JWTPolicyFieldName);
    if (it == claims.end() || !it->is_string()) {
      log::Get().Debug("Could not identify a policy to apply to this token from field: " +
                       d.JWTPolicyFieldName);
      return {};
    }
    auto id = it->get<std::string>();
    if (id.empty()) {
      log::Get().Error("Policy field " + d.JWTPolicyFieldName + " has empty value");
      return {};
    }
    return {std::move(id)};
  }
  if (!d.JWTClientIDBaseField.empty()) {
    auto it = claims.find(d.JWTClientIDBaseField);
    if (it == claims.end() || !it->is_string()) {
      log::Get().Debug("Could not identify a policy to apply to this token from field");
      return {};
    }
    std::string client_key = it->get<std::string>();
    auto client = FindStoredSession(x, client_key);
    if (client.outcome == session::KeyLookup::kWouldBlock) return {std::nullopt, true};
    if (client.outcome != session::KeyLookup::kFound) return {};
    auto ids = client.session->PolicyIDs();
    if (ids.empty()) return {};
    return {ids.front()};
  }
  return {};
}

// The expiry only moves forward. With session.Expires at 1400, an exp of 1500.9 is cut to 1500 and
// stored; with 1600 in the session nothing changes and `update` keeps its value.
void RaiseExpiry(user::SessionState& session, const Json& claims, bool& update) {
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return;
  const double value = exp->get<double>();
  // Casting a double outside the int64 range is undefined, so such values are ignored; the negated
  // form also catches NaN.
  if (!(value > -9.2e18 && value < 9.2e18)) return;
  const auto expires = static_cast<std::int64_t>(value);
  if (expires > session.Expires) {
    session.Expires = expires;
    update = true;
  }
}

}  // namespace

std::string CentralisedSessionId(const std::string& org_id, const std::string& user_id,
                                 const config::Config& conf) {
  return storage::GenerateToken(org_id, secure::Md5Hex(user_id), conf.HashKeyFunction).token;
}

// The session a policy alone makes; an empty policy map finds nothing.
Result<user::SessionState> SessionFromPolicy(const std::string& policy_id,
                                             const std::string& org_id, bool enforce_org) {
  auto policies = session::Policies();
  if (!policies) return Fail("Policy not found", ErrorKind::kNotFound);
  return session::GenerateSessionFromPolicy(policy_id, org_id, enforce_org, *policies);
}

// Works on a local copy of the stored session and binds it as the last change, so a refusal
// halfway leaves the request without a partly updated session.
Outcome ProcessCentralisedJwt(Exchange& x, const jose::CompactToken& token) {
  const auto& d = *x.api.definition();
  const Json& claims = token.claims;
  log::Get().Debug("JWT authority is centralised");
  auto user_id = UserIdFromClaims(claims, d.JWTIdentityBaseField);
  if (!user_id) {
    KeyRefused(x, "[NOT FOUND]");
    return Outcome::Failed(user_id.error().message, 403);
  }
  const std::string session_id = CentralisedSessionId(d.OrgID, *user_id, x.api.config());
  // The lookup gets its own copy of the id, so the id bound to the request and put in MetaData
  // remains the computed one.
  std::string found_under = session_id;
  auto found = FindStoredSession(x, found_under);
  if (found.outcome == session::KeyLookup::kWouldBlock) return Outcome::WouldBlock();

  const std::vector<std::string> defaults(d.JWTDefaultPolicies.begin(), d.JWTDefaultPolicies.end());
  bool defaults_in_use = false;
  // The client key's session is a second lookup that may block. It comes before any session is
  // built, so running the step again repeats no change.
  auto [base, client_would_block] = BasePolicyId(x, claims);
  if (client_would_block) return Outcome::WouldBlock();
  // With defaults {p1, p2} the base becomes p1, and the flag records that the whole list applies,
  // not p1 alone.
  if (!base && !defaults.empty()) {
    base = defaults.front();
    defaults_in_use = true;
  }
  auto refuse = [&](const std::string& text) {
    KeyRefused(x, *user_id);
    return Outcome::Failed(text, 403);
  };
  if (!base) return refuse("key not authorized: no matching policy found");

  user::SessionState session;
  // A recreated session counts as changed from the start, even if its policies and expiry turn out
  // to fit.
  bool update = found.recreated;
  if (found.outcome == session::KeyLookup::kFound) {
    session = *found.session;
    auto policies = session::Policies();
    // The empty iterator only gives the conditional its type. It is never compared, because the
    // next test checks `policies` first.
    auto policy = policies ? policies->find(*base) : decltype(policies->end()){};
    if (!policies || policy == policies->end()) {
      log::Get().Error("Policy ID found is invalid!");
      return refuse("key not authorized: no matching policy");
    }
    const auto ids = session.PolicyIDs();
    if (ids.empty()) {
      log::Get().Error("No policies for the found session. Failing Request.");
      return refuse("key not authorized: no matching policy found");
    }
    // Compared in both directions: stored {p1, p2} against defaults {p1} has one too many, stored
    // {p1} against defaults {p1, p2} lacks one. Either case rebuilds the list.
    bool defaults_changed = false;
    if (defaults_in_use) {
      for (const auto& id : ids) {
        if (!Contains(defaults, id) && id != *base) defaults_changed = true;
      }
      for (const auto& id : defaults) {
        if (!Contains(ids, id)) defaults_changed = true;
      }
    }
    // The list is rebuilt when it lacks the base policy or no longer matches the defaults. The
    // owner is checked here because this is where a policy is newly attached to a stored session.
    if (!Contains(ids, *base) || defaults_changed) {
      if (policy->second.OrgID != d.OrgID) {
        log::Get().Error("Policy ID found is invalid (wrong ownership)!");
        return refuse("key not authorized: no matching policy");
      }
      // The base goes first and each default follows once, so defaults {p1, p2, p1} give {p1, p2}.
      std::vector<std::string> wanted{*base};
      if (defaults_in_use) {
        for (const auto& id : defaults) {
          if (!Contains(wanted, id)) wanted.push_back(id);
        }
      }
      session.SetPolicies(wanted);
      if (auto applied = ApplyLoadedPolicies(session, d); !applied) {
        log::Get().WithError(applied.error().message).Error("Could not apply new policy to session");
        return refuse("key not authorized: could not apply new policy");
      }
      update = true;
    }
  } else {
    log::Get().Debug("Key does not exist, creating");
    auto made = SessionFromPolicy(*base, d.OrgID, true);
    if (made) session = std::move(*made);
    if (defaults_in_use) {
      std::vector<std::string> ids = session.PolicyIDs();
      for (const auto& id : defaults) {
        if (!Contains(ids, id)) ids.push_back(id);
      }
      session.SetPolicies(ids);
    }
    // Runs before `made` is examined, so a failure to apply policies answers 500 ahead of the 403
    // for a missing policy.
    if (auto applied = ApplyLoadedPolicies(session, d); !applied) {
      return Outcome::Failed("failed to create key: " + applied.error().message, 500);
    }
    if (!made) {
      log::Get().Error("Could not find a valid policy to apply to this token!");
      return refuse("key not authorized: no matching policy");
    }
    session.MetaData = Json{{"OrvJWTSessionID", session_id}};
    session.Alias = *user_id;
    log::Get().Debug("Policy applied to key");
    update = true;
  }
  // From here on, new and stored sessions are treated alike.
  RaiseExpiry(session, claims, update);
  if (!session.TokenDerived) {
    session.TokenDerived = true;
    update = true;
  }

  const std::string scope_claim = d.JWTScopeClaimName.empty() ? "scope" : d.JWTScopeClaimName;
  if (!d.JWTScopeToPolicyMapping.empty()) {
    if (auto scope = ScopeFromClaim(claims, scope_claim)) {
      std::vector<std::string> wanted;
      // Mapped policies replace the defaults but join a base named by the token. If "read" maps to
      // p4, defaults {p1, p2} end as {p4}, while a claimed base p3 ends as {p3, p4}.
      if (!defaults_in_use) wanted.push_back(*base);
      auto mapped = MapScopeToPolicies(d.JWTScopeToPolicyMapping, *scope);
      if (mapped.empty()) {
        log::Get().Error("Couldn't identify policy(s) to apply to this token from scope claim: " +
                         scope_claim);
      }
      for (auto& id : mapped) {
        if (!Contains(wanted, id)) wanted.push_back(std::move(id));
      }
      if (wanted.empty()) {
        log::Get().Error("no matching policy found in scope claim");
        return refuse("key not authorized: no matching policy found in scope claim");
      }
      // Must come before SetPolicies, which overwrites the list being compared.
      if (!update && !PoliciesEqualTo(session, wanted)) update = true;
      session.SetPolicies(wanted);
      if (auto applied = ApplyLoadedPolicies(session, d); !applied) {
        log::Get().WithError(applied.error().message)
            .Error("Could not several policies from scope-claim mapping to JWT to session");
        return refuse("key not authorized: could not apply several policies");
      }
    }
  }

  log::Get().Debug("Key found");
  const std::string provider = d.BaseIdentityProvidedBy;
  // With any other identity provider configured, the session built above is not bound by this
  // step.
  if (provider.empty() || provider == "jwt_claim") {
    if (auto bound = x.context.SetSession(std::make_shared<user::SessionState>(std::move(session)),
                                          session_id, update);
        !bound) {
      return Outcome::Failed(bound.error().message, 500);
    }
  }
  // Follows SetSession because the "token" variable is read from the auth token in the context.
  SetJwtContextVars(x, token);
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::tokenauth
