/*
 * Validates OpenID Connect ID tokens and reads discovery documents, both through one process-wide
 * cache keyed by URL. Discover and VerifyIDToken ask CachedDocument, which calls FetchJsonObject
 * when an entry is missing, too old or explicitly bypassed. VerifyIDToken checks the algorithm,
 * then the signature, and reads the claims only once the signature has verified. A token that
 * fails a check gives kPermissionDenied through TokenError, while a failed key set fetch keeps its
 * own error.
 */
#include "platform/oauthclient/oidc.hpp"

#include <cjose/cjose.h>

#include <map>
#include <memory>
#include <mutex>

#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/oauthclient/oauth2.hpp"

namespace orv::platform::oauthclient {
namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
  nlohmann::json doc;
  // Taken from the steady clock, so a change of the system time neither prolongs nor shortens an
  // entry's life.
  Clock::time_point fetched;
};

// `mutex` guards `documents`. Discovery documents and key sets share the map, and an entry stays
// until it is replaced or ClearDiscoveryCache runs.
struct DocumentCache {
  std::mutex mutex;
  std::map<std::string, Kept> documents;
};

DocumentCache& Cache() {
  static DocumentCache cache;
  return cache;
}

// A JSON document from `url`, from the cache while it is fresh unless `fresh` is asked for.
Result<nlohmann::json> CachedDocument(const std::string& url, bool fresh) {
  auto& cache = Cache();
  if (!fresh) {
    std::lock_guard lock(cache.mutex);
    auto it = cache.documents.find(url);
    if (it != cache.documents.end() && Clock::now() - it->second.fetched < kDiscoveryLifetime) {
      // The result is a copy made under the lock, so it stays valid when another thread replaces
      // the entry.
      return it->second.doc;
    }
  }
  // The lock is already released, so a slow provider does not hold up other lookups. Two threads
  // that miss together may both fetch, and the later store wins. A failed fetch leaves the
  // previous entry in place.
  auto doc = FetchJsonObject(url);
  if (!doc) return std::unexpected(doc.error());
  std::lock_guard lock(cache.mutex);
  cache.documents[url] = Kept{*doc, Clock::now()};
  return doc;
}

// find gives end() on a value that is not an object, so a stray string in a key list simply reads
// as having no "kid".
std::string Text(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The name comes from the token itself, so it must equal an entry of this list exactly; "rs256"
// fails as "HS256" does.
bool AcceptedAlgorithm(std::string_view alg) {
  for (std::string_view ok :
       {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "ES512"}) {
    if (alg == ok) return true;
  }
  return false;
}

Error TokenError(std::string message) {
  return Error("oidc: id token " + std::move(message), ErrorKind::kPermissionDenied);
}

// Whether a key of the set (the one named by `kid`, or any when the token names none)
// verifies the signature.
bool SignedByKeyOf(cjose_jws_t* jws, const nlohmann::json& keys, const std::string& kid,
                   bool& kid_known) {
  auto list = keys.find("keys");
  if (list == keys.end() || !list->is_array()) return false;
  for (const auto& key : *list) {
    if (!kid.empty() && Text(key, "kid") != kid) continue;
    // Set before the import, so a key that matches by name but cannot be used still counts as
    // known, and VerifyIDToken does not fetch the set again.
    kid_known = true;
    const std::string text = record::DumpJson(key);
    cjose_err err{};
    cjose_jwk_t* jwk = cjose_jwk_import(text.c_str(), text.size(), &err);
    // An entry cjose cannot import is passed over so that the remaining keys still get their turn.
    if (!jwk) continue;
    const bool ok = cjose_jws_verify(jws, jwk, &err);
    cjose_jwk_release(jwk);
    if (ok) return true;
  }
  return false;
}

}  // namespace

Result<Discovery> Discover(const std::string& url) {
  auto doc = CachedDocument(url, false);
  if (!doc) return std::unexpected(doc.error());
  Discovery d{Text(*doc, "issuer"), Text(*doc, "authorization_endpoint"),
              Text(*doc, "token_endpoint"), Text(*doc, "userinfo_endpoint"),
              Text(*doc, "jwks_uri")};
  // userinfo_endpoint is not required. The test runs on cached documents too, so an incomplete one
  // is refused on each call.
  if (d.issuer.empty() || d.authorization_endpoint.empty() || d.token_endpoint.empty() ||
      d.jwks_uri.empty()) {
    return Fail(url + ": discovery document lacks issuer, endpoints or jwks_uri",
                ErrorKind::kProtocol);
  }
  return d;
}

Result<nlohmann::json> VerifyIDToken(const std::string& id_token, const IDTokenExpectations& want) {
  cjose_err err{};
  std::unique_ptr<cjose_jws_t, void (*)(cjose_jws_t*)> jws(
      cjose_jws_import(id_token.c_str(), id_token.size(), &err), cjose_jws_release);
  if (!jws) return std::unexpected(TokenError("is malformed"));
  cjose_header_t* header = cjose_jws_get_protected(jws.get());
  const char* alg = header ? cjose_header_get(header, CJOSE_HDR_ALG, &err) : nullptr;
  if (!alg || !AcceptedAlgorithm(alg)) {
    return std::unexpected(TokenError("uses an algorithm that is not accepted"));
  }
  const char* kid_text = cjose_header_get(header, CJOSE_HDR_KID, &err);
  const std::string kid = kid_text ? kid_text : "";

  bool kid_known = false;
  auto keys = CachedDocument(want.jwks_uri, false);
  if (!keys) return std::unexpected(keys.error());
  bool verified = SignedByKeyOf(jws.get(), *keys, kid, kid_known);
  // A bad signature under a known key is final; only an unknown key leads to the one extra fetch.
  if (!verified && !kid_known) {
    // The provider may have rolled its keys since they were kept.
    keys = CachedDocument(want.jwks_uri, true);
    if (!keys) return std::unexpected(keys.error());
    verified = SignedByKeyOf(jws.get(), *keys, kid, kid_known);
  }
  if (!verified) return std::unexpected(TokenError("signature does not verify"));

  // The buffer belongs to `jws`, so it is not freed here and has to be parsed while `jws` lives.
  uint8_t* plain = nullptr;
  size_t plain_len = 0;
  if (!cjose_jws_get_plaintext(jws.get(), &plain, &plain_len, &err)) {
    return std::unexpected(TokenError("has no payload"));
  }
  auto claims =
      record::ParseJsonOrDiscarded(std::string_view(reinterpret_cast<char*>(plain), plain_len));
  if (claims.is_discarded() || !claims.is_object()) {
    return std::unexpected(TokenError("payload is not a JSON object"));
  }
  if (Text(claims, "iss") != want.issuer)
    return std::unexpected(TokenError("issuer does not match"));
  // "aud" may be a string or a list. ["client-1", "other"] counts 2 and passes for client-1, after
  // which an "azp" that is present must also be client-1.
  bool audience_ok = false;
  std::size_t audiences = 0;
  if (auto aud = claims.find("aud"); aud != claims.end()) {
    if (aud->is_string()) {
      audiences = 1;
      audience_ok = aud->get<std::string>() == want.client_id;
    } else if (aud->is_array()) {
      for (const auto& a : *aud) {
        ++audiences;
        audience_ok = audience_ok || (a.is_string() && a.get<std::string>() == want.client_id);
      }
    }
  }
  if (!audience_ok) return std::unexpected(TokenError("audience does not match"));
  if (audiences > 1 && claims.contains("azp") && Text(claims, "azp") != want.client_id) {
    return std::unexpected(TokenError("authorised party does not match"));
  }
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return std::unexpected(TokenError("has no expiry"));
  // A fractional "exp" is cut to whole seconds. With 60 seconds of leeway, an "exp" of 1000 is
  // still accepted at 1060 and refused after that.
  const auto expires = std::chrono::system_clock::time_point(
      std::chrono::seconds(static_cast<long long>(exp->get<double>())));
  if (expires + kClockLeeway < want.now) return std::unexpected(TokenError("has expired"));
  if (!want.nonce.empty() && Text(claims, "nonce") != want.nonce) {
    return std::unexpected(TokenError("nonce does not match"));
  }
  return claims;
}

void ClearDiscoveryCache() {
  auto& cache = Cache();
  std::lock_guard lock(cache.mutex);
  cache.documents.clear();
}

}  // namespace orv::platform::oauthclient
