/*
 * Chooses the key a token is verified with and reports one of three results: a key, an error, or
 * nothing when the answer needs I/O that the current thread may not do. JwtVerificationKey first
 * holds the token's algorithm against the API's method, then tries the static key, the key set,
 * the encoded source and finally the session of the named key. KeyFromMaterial serves each source
 * that holds key text, and KeyFromSet serves the URLs. StaticJwtKey runs ahead of requests, so
 * that its result can be passed in.
 */
#include "gatewaylib/middleware/tokenauth/jwt_keys.hpp"

#include "gatewaylib/middleware/tokenauth/jwt_claims.hpp"
#include "gatewaylib/middleware/raw_key_session.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/message/message.hpp"
#include "platform/oauthclient/key_set_cache.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

namespace jose = platform::oauthclient;

Error KeyError(std::string text) { return Error(std::move(text), ErrorKind::kPermissionDenied); }

// The signing method's family, or the error naming the token's algorithm.
Status CheckSigningMethod(const std::string& method, const jose::CompactToken& token) {
  const auto family = jose::FamilyOf(token.alg);
  // An alg that is not a string appears in the message as its JSON text, so the number 5 shows as
  // 5.
  const std::string alg = token.header.contains("alg") && !token.header["alg"].is_string()
                              ? token.header["alg"].dump()
                              : token.alg;
  if (method == "rsa") {
    if (family != jose::AlgFamily::kRsa) {
      return std::unexpected(KeyError("Unexpected signing method: " + alg + " and not RSA signature"));
    }
  } else if (method == "hmac") {
    if (family != jose::AlgFamily::kHmac) {
      return std::unexpected(KeyError("Unexpected signing method: " + alg + " and not HMAC signature"));
    }
  } else if (method == "ecdsa") {
    if (family != jose::AlgFamily::kEcdsa) {
      return std::unexpected(KeyError("Unexpected signing method: " + alg + " and not ECDSA signature"));
    }
  } else {
    // Guessing a family would let the token choose how it is checked.
    log::Get().Warning("No signing method found in API Definition, refusing the token");
    return std::unexpected(KeyError("No signing method found in API Definition"));
  }
  return Ok();
}

// The key-set type a signing method names.
std::string_view KeyTypeOf(const std::string& method) {
  if (method == "rsa") return "RSA";
  if (method == "ecdsa") return "EC";
  return method;
}

// An empty optional asks for a worker; the refusals are errors inside it. The kid is checked
// before the set is obtained, so a token without one causes no fetch.
std::optional<Result<jose::KeyRef>> KeyFromSet(const Exchange& x, const std::string& url,
                                               const jose::CompactToken& token,
                                               const std::string& method) {
  auto kid = token.header.find("kid");
  if (kid == token.header.end() || !kid->is_string()) {
    return std::unexpected(KeyError("token names no kid"));
  }
  // A thread that may block gets the set even if it must be fetched; the I/O thread takes only
  // what is already kept.
  auto kept = x.may_block ? std::optional(jose::CachedKeySet(url)) : jose::KeptKeySet(url);
  if (!kept) return std::nullopt;
  auto& set = *kept;
  if (!set) {
    log::Get().WithError(set.error().message).Error("Failed to get resource URL");
    return std::unexpected(set.error());
  }
  for (const auto& key : (*set)["keys"]) {
    if (!key.is_object()) continue;
    auto id = key.find("kid");
    auto kty = key.find("kty");
    if (id == key.end() || !id->is_string() || *id != *kid) continue;
    // An entry with the right kid but another key type does not end the search, so a set may use
    // one kid for both an RSA and an EC key.
    if (kty == key.end() || !kty->is_string() || !platform::http::EqualsIgnoreCase(kty->get<std::string>(), KeyTypeOf(method))) {
      continue;
    }
    // KeyTypeOf leaves "hmac" as it is, so only an entry with that kty gets here. A key set never
    // supplies an HMAC secret.
    if (method == "hmac") return std::unexpected(KeyError("no certificates in JWK"));
    return jose::KeyFromJwk(key);
  }
  return std::unexpected(KeyError("No matching KID could be found"));
}

Result<jose::KeyRef> KeyFromMaterial(const std::string& material, const std::string& method) {
  // The error of HmacKey passes through unchanged, while a public key that cannot be read is
  // logged in detail and reported with a fixed text.
  if (method == "hmac") return jose::HmacKey(material);
  auto key = jose::PublicKeyFromMaterial(material);
  if (!key) {
    log::Get().WithError(key.error().message).Error("Failed to decode JWT key");
    return std::unexpected(KeyError("Failed to decode JWT key"));
  }
  return key;
}

}  // namespace

bool IsHttpUrl(std::string_view text) {
  return (text.size() >= 7 && platform::http::EqualsIgnoreCase(text.substr(0, 7), "http://")) ||
         (text.size() >= 8 && platform::http::EqualsIgnoreCase(text.substr(0, 8), "https://"));
}

std::optional<Result<jose::KeyRef>> StaticJwtKey(const apidef::APIDefinition& d) {
  if (d.JWTSource.empty() || IsHttpUrl(d.JWTSource)) return std::nullopt;
  auto decoded = base64::StdDecode(d.JWTSource);
  // Undecodable base64 also yields none, which leaves it to JwtVerificationKey to report the error
  // on each request.
  if (!decoded || IsHttpUrl(*decoded)) return std::nullopt;
  return KeyFromMaterial(*decoded, d.JWTSigningMethod);
}

std::optional<Result<jose::KeyRef>> JwtVerificationKey(
    const Exchange& x, const jose::CompactToken& token,
    const std::optional<Result<jose::KeyRef>>& static_key) {
  const auto& d = *x.api.definition();
  const std::string& method = d.JWTSigningMethod;
  // Comes before every key source, the static key included, so a token cannot have an RSA key used
  // for an HMAC check by naming HS256.
  if (auto ok = CheckSigningMethod(method, token); !ok) return std::unexpected(ok.error());
  // Copies the stored result, so material that failed to decode in Init refuses each token with
  // the same error.
  if (static_key) return *static_key;
  if (IsHttpUrl(d.JWTSource)) return KeyFromSet(x, d.JWTSource, token, method);
  if (!d.JWTSource.empty()) {
    auto decoded = base64::StdDecode(d.JWTSource);
    if (!decoded) return std::unexpected(KeyError("illegal base64 data in jwt_source"));
    if (IsHttpUrl(*decoded)) return KeyFromSet(x, *decoded, token, method);
    return KeyFromMaterial(*decoded, method);
  }
  auto identity = IdentityFromToken(token, d);
  if (!identity) return std::unexpected(identity.error());
  // A session derived from another token's claims is no key, whatever its id.
  std::string key = *identity;
  auto found = FindRawKeySession(x, key);
  if (found.outcome == session::KeyLookup::kWouldBlock) return std::nullopt;
  if (found.outcome != session::KeyLookup::kFound) {
    log::Get().Error("Couldn't get token");
    return std::unexpected(KeyError("token invalid, key not found"));
  }
  // The secret field holds an HMAC secret or public key text, depending on the signing method.
  return KeyFromMaterial(found.session->JWTData.Secret, method);
}

}  // namespace orv::gatewaylib::middleware::tokenauth
