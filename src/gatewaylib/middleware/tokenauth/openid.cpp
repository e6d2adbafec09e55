/*
 * Turns an OpenID Connect ID token into a session bound to the request. Init decodes the
 * configured client ids and fills the provider list, used to validate tokens, and the
 * issuer-to-client-to-policy map, used to choose a policy. ProcessRequest goes from header to
 * claims, client, session id and policies, then to a stored or fresh session, which it binds last,
 * so a refusal on the way binds nothing. Init has to run first: with an empty map no issuer is
 * found and no token gets through.
 */
#include "gatewaylib/middleware/tokenauth/openid.hpp"

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/middleware/tokenauth/jwt_centralised.hpp"
#include "gatewaylib/middleware/tokenauth/jwt_claims.hpp"
#include "gatewaylib/middleware/raw_key_session.hpp"
#include "gatewaylib/middleware/tokenauth/token_steps_common.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/apispec/url_status.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

namespace jose = platform::oauthclient;

constexpr const char* kNotAuthorised = "Key not authorised";

// Answers 401 for tokens refused before a session id exists, which is why callers pass a
// placeholder such as "[JWT]" as the identity.
Outcome LoginFailed(const Exchange& x, std::string_view identity) {
  log::Get().WithField("key", config::ObfuscateKey(identity)).Warning("Attempted access with invalid key.");
  KeyRefused(x, identity);
  return Outcome::Failed(kNotAuthorised, 401);
}

struct Client {
  std::string id;
  std::string policy;
};

// The client the token's audience names among the issuer's clients: the first listed one that
// is configured, or a string audience as it stands; the policy is empty for an unknown client.
Client ClientOf(const Json& aud, const std::map<std::string, std::string>& clients) {
  // With "web" configured, the audience ["stranger", "web"] passes over "stranger" and gives "web"
  // with its policy. Entries that are not strings are skipped.
  if (aud.is_array()) {
    for (const auto& a : aud) {
      if (!a.is_string()) continue;
      if (auto it = clients.find(a.get<std::string>()); it != clients.end()) {
        return {it->first, it->second};
      }
    }
    // Unlike an unknown string audience, which keeps its id, an array without a configured client
    // gives an empty id too.
    return {};
  }
  if (aud.is_string()) {
    const std::string id = aud.get<std::string>();
    auto it = clients.find(id);
    return {id, it == clients.end() ? "" : it->second};
  }
  return {};
}

// The id is computed from the organisation, subject and optionally client, so a later token for
// the same subject finds the stored session again. With segregation the client's 32 hex digits
// come before the subject's 32; another order would no longer match sessions already stored.
std::string SessionIdOf(const apidef::APIDefinition& d, const std::string& client,
                        const std::string& subject, const config::Config& conf) {
  std::string id = secure::Md5Hex(subject);
  if (d.OpenIDOptions.SegregateByClient) {
    log::Get().Debug("Client ID:" + client);
    id = secure::Md5Hex(client) + id;
  }
  return storage::GenerateToken(d.OrgID, id, conf.HashKeyFunction).token;
}

}  // namespace

void OpenIDMW::Init(const ApiContext& api) {
  const auto* d = api.definition();
  if (!d) return;
  for (const auto& entry : d->OpenIDOptions.Providers) {
    log::Get().Debug("Setting up Issuer: " + entry.Issuer);
    std::vector<std::string> client_ids;
    for (const auto& [encoded, policy] : entry.ClientIDs) {
      // The configuration keys are base64, while a token's audience is compared in plain form, so
      // the map has to hold decoded ids.
      auto client = base64::StdDecode(encoded);
      if (!client) {
        log::Get().WithField("client", encoded).Error("Client id is not valid base64, skipped");
        continue;
      }
      // Entries that repeat an issuer share one inner map, and a client listed again takes the
      // later policy.
      client_policies_[entry.Issuer][*client] = policy;
      log::Get().Debug("--> Setting up client: " + *client + " with policy: " + policy);
      client_ids.push_back(*client);
    }
    auto provider = jose::NewOpenIDProvider(entry.Issuer, std::move(client_ids));
    if (!provider) {
      log::Get().WithError(provider.error()).WithField("provider", entry.Issuer).Error("Failed to create provider");
      // Only this provider is dropped; the loop goes on, so the other issuers stay usable.
      continue;
    }
    providers_.push_back(std::move(*provider));
  }
}

Outcome OpenIDMW::ProcessRequest(Exchange& x, const Json&) {
  if (x.context.Facts().ListIgnored()) return Outcome::Next();
  const auto& d = *x.api.definition();
  auto [raw, auth] = GetAuthToken(d, "oidc", x.request);
  auto text = jose::CheckAndSplitHeader(raw);
  if (!text) {
    log::Get().WithError(text.error().Text()).Warning("JWT Invalid");
    return LoginFailed(x, "[JWT]");
  }
  // The result has two layers: an empty outer value means validation cannot finish without
  // blocking, and the inner one holds either the token or the error.
  auto validated = jose::ValidateIDToken(*text, providers_, UnixNow(), x.may_block);
  if (!validated) return Outcome::WouldBlock();
  if (!*validated) {
    log::Get().WithError(validated->error().Text()).Warning("JWT Invalid");
    return LoginFailed(x, "[JWT]");
  }
  const jose::CompactToken& token = **validated;
  const Json& claims = token.claims;
  const std::string issuer = claims.value("iss", "");
  const std::string subject = claims.value("sub", "");
  auto clients = client_policies_.find(issuer);
  if (clients == client_policies_.end()) {
    log::Get().Error("No issuer or audiences found!");
    return LoginFailed(x, "[NOT GENERATED]");
  }
  const Client client = ClientOf(claims.contains("aud") ? claims["aud"] : Json(), clients->second);
  const bool scope_mapped = !d.JWTScopeToPolicyMapping.empty();
  // The client's own policy is required only without scope mapping; with it, the token's scope
  // alone decides the policies.
  if (!scope_mapped && client.policy.empty()) {
    log::Get().Error("No matching policy found!");
    return LoginFailed(x, "[NOT GENERATED]");
  }
  std::string session_id = SessionIdOf(d, client.id, subject, x.api.config());

  std::vector<std::string> policies;
  if (scope_mapped) {
    const std::string claim = d.JWTScopeClaimName.empty() ? "scope" : d.JWTScopeClaimName;
    if (auto scope = ScopeFromClaim(claims, claim)) {
      policies = MapScopeToPolicies(d.JWTScopeToPolicyMapping, *scope);
    }
    if (policies.empty()) {
      // A session without policies would have no limits and, for its organisation, every API.
      log::Get().Error("Couldn't identify policy(s) to apply to this token from scope claim: " + claim);
      KeyRefused(x, session_id);
      return Outcome::Failed("Key not authorized: no matching policy", 403);
    }
  } else {
    policies.push_back(client.policy);
  }

  auto found = FindStoredSession(x, session_id);
  if (found.outcome == session::KeyLookup::kWouldBlock) return Outcome::WouldBlock();
  user::SessionState session;
  if (found.outcome == session::KeyLookup::kFound) {
    // Copied, so the policy changes below are made on this request's session and not on the one
    // the lookup returned.
    session = *found.session;
  } else {
    log::Get().Debug("Key does not exist, creating");
    // With scope mapping the new session starts from defaults and gets its limits from the
    // policies applied further down.
    if (!scope_mapped) {
      auto made = SessionFromPolicy(client.policy, d.OrgID, true);
      if (!made) {
        KeyRefused(x, session_id);
        log::Get().Error("Could not find a valid policy to apply to this token!");
        return Outcome::Failed("Key not authorized: no matching policy", 403);
      }
      session = std::move(*made);
    }
    session.OrgID = d.OrgID;
    session.MetaData = Json{{"OrvJWTSessionID", session_id}, {"ClientID", client.id}};
    session.Alias = client.id + ":" + subject;
    log::Get().Debug("Policy applied to key");
  }
  // Policies are replaced for stored sessions as well as new ones, so a changed client policy or
  // token scope takes effect on the next request.
  session.ApplyPolicyID.clear();
  session.SetPolicies(std::move(policies));
  session.TokenDerived = true;
  if (auto applied = ApplyLoadedPolicies(session, d); !applied) {
    log::Get().WithError(applied.error().message)
        .Error("Could not apply new policy from OIDC client to session");
    return Outcome::Failed("Key not authorized: could not apply new policy", 403);
  }
  // The session is bound only when this step supplies the API's base identity, which is also the
  // case when none is configured. Otherwise the token has still passed every check above, but the
  // session built here is discarded.
  const auto& provider = d.BaseIdentityProvidedBy;
  if (provider.empty() || provider == "oidc_user") {
    if (auto bound = x.context.SetSession(std::make_shared<user::SessionState>(std::move(session)),
                                          session_id, true);
        !bound) {
      return Outcome::Failed(bound.error().message, 500);
    }
  }
  SetJwtContextVars(x, token);
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::tokenauth
