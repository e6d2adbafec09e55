/*
 * Takes a request through the JWT check in a fixed order: find the token, pick the verification
 * key, verify the signature, test the time claims, and then bind a session. JwtVerificationKey
 * covers the algorithm and the key; the binding goes to ProcessCentralisedJwt when the API has a
 * jwt_source and to OneToOne when it has none. WouldBlock is answered before a session is bound,
 * so the step can be run again from the start where blocking is allowed. The static key decoded in
 * Init is the one state kept between requests.
 */
#include "gatewaylib/middleware/tokenauth/jwt.hpp"

#include "gatewaylib/middleware/tokenauth/jwt_centralised.hpp"
#include "gatewaylib/middleware/tokenauth/jwt_claims.hpp"
#include "gatewaylib/middleware/tokenauth/jwt_keys.hpp"
#include "gatewaylib/middleware/raw_key_session.hpp"
#include "gatewaylib/middleware/tokenauth/token_steps_common.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/apispec/url_status.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

namespace jose = platform::oauthclient;

// Finds the same key session that JwtVerificationKey took the secret from, this time to bind it,
// so the lookup can again answer WouldBlock.
Outcome OneToOne(Exchange& x, const jose::CompactToken& token) {
  auto identity = IdentityFromToken(token, *x.api.definition());
  if (!identity) {
    KeyRefused(x, "");
    return Outcome::Failed(identity.error().message, 404);
  }
  std::string key = *identity;
  auto found = FindRawKeySession(x, key);
  if (found.outcome == session::KeyLookup::kWouldBlock) return Outcome::WouldBlock();
  if (found.outcome != session::KeyLookup::kFound) {
    KeyRefused(x, key);
    return Outcome::Failed("Key not authorized", 403);
  }
  if (auto bound = x.context.SetSession(found.session, key, found.recreated);
      !bound) {
    return Outcome::Failed(bound.error().message, 500);
  }
  SetJwtContextVars(x, token);
  return Outcome::Next();
}

}  // namespace

void JWTMiddleware::Init(const ApiContext& api) {
  if (const auto* d = api.definition()) static_key_ = StaticJwtKey(*d);
}

Outcome JWTMiddleware::ProcessRequest(Exchange& x, const Json&) {
  if (x.context.Facts().ListIgnored()) return Outcome::Next();
  const auto& d = *x.api.definition();
  auto [raw, auth] = GetAuthToken(d, "jwt", x.request);
  if (raw.empty()) {
    log::Get().Info("Attempted access with malformed header, no JWT auth header found.");
    KeyRefused(x, "");
    return Outcome::Failed("Authorization field missing", 400);
  }
  std::string_view text = raw;
  if (text.size() >= 7) {
    std::string prefix(text.substr(0, 7));
    // std::toupper is undefined for negative values, hence the cast. Only the copied prefix
    // changes, as the token's base64 is case-sensitive.
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (prefix == "BEARER ") text.remove_prefix(7);
  }
  auto refused = [&](const Error& error) {
    log::Get().Info("Attempted JWT access with non-existent key.");
    KeyRefused(x, "");
    log::Get().WithError(error.message).Error("JWT validation error");
    return Outcome::Failed("Key not authorized:" + error.message, 403);
  };
  auto token = jose::ParseCompactToken(text);
  if (!token) return refused(token.error());
  auto verification = JwtVerificationKey(x, *token, static_key_);
  // The outer optional is empty when the key needs I/O; a refusal is an error inside it.
  if (!verification) return Outcome::WouldBlock();
  auto& key = *verification;
  if (!key) return refused(key.error());
  if (auto verified = jose::VerifySignature(*token, **key); !verified) {
    return refused(verified.error());
  }
  if (auto failure = TimeClaimsFailure(token->claims, d, UnixNow()); !failure.empty()) {
    return Outcome::Failed("Key not authorized: " + failure, 401);
  }
  if (!d.JWTSource.empty()) return ProcessCentralisedJwt(x, *token);
  return OneToOne(x, *token);
}

}  // namespace orv::gatewaylib::middleware::tokenauth
