/*
 * Builds a cache key so that requests share an answer only when caller, method, target, chosen
 * headers and relevant body agree. The caller passes in the results of CacheKeyName and
 * getCacheKeyFromHeaders; CreateCheckSum adds the body digest and hashes the text. The API id and
 * caller stay outside the MD5, so they can be read at the front of the key.
 */
#include "gatewaylib/middleware/cache/cache_key.hpp"

#include <fmt/format.h>

#include "gatewaylib/middleware/whole_body.hpp"
#include "gatewaylib/regexp/regexp.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/murmur3/murmur3.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::middleware::cache {
namespace {

bool SendsBodyToKey(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// "-" and the body's digest (of the regex's first match when there is a regex), appended to
// `text`; nothing when the regex does not match.
Status addBodyHash(Exchange& x, const std::string& regex, std::string& text) {
  if (!SendsBodyToKey(x.request.method)) return Ok();
  auto body = middleware::ReadWholeBody(x.request, middleware::BodyReadLimit(x));
  if (!body) return std::unexpected(body.error());
  if (body->empty()) return Ok();
  std::string_view hashed = *body;
  if (!regex.empty()) {
    auto compiled = regexp::Compile(regex);
    if (!compiled) return std::unexpected(compiled.error());
    auto at = compiled->FindStringIndex(hashed);
    // No match leaves the text without a digest, so bodies the regex misses share one key.
    if (at.size() < 2) return Ok();
    // The two offsets are start and end: "id=\d+" on "x id=5 y" gives 2 and 6, so just "id=5" is
    // hashed.
    hashed = hashed.substr(at[0], at[1] - at[0]);
  }
  auto digest = murmur3::New128();
  digest.Write(hashed);
  auto [h1, h2] = digest.Sum128();
  // Zero padding keeps each half at 16 digits, so the digest has a fixed length.
  text += fmt::format("-{:016x}{:016x}", h1, h2);
  return Ok();
}

}  // namespace

std::string getCacheKeyFromHeaders(const platform::http::Request& request,
                                   const apidef::APIDefinition& definition) {
  std::string part;
  // Follows the configured order, so the order of the request's own headers does not change the
  // key.
  for (const auto& name : definition.CacheOptions.CacheByHeaders) {
    part.append(name).append("-").append(request.headers.Get(name));
  }
  return part;
}

std::string CacheKeyName(const Exchange& x) {
  const std::string& token = x.context.AuthToken();
  if (!token.empty()) return storage::HashKey(token);
  return x.context.Facts().ClientAddress(x.request);
}

Result<std::string> CreateCheckSum(Exchange& x, std::string_view key_name, const std::string& regex,
                                   std::string_view header_part) {
  std::string text = x.request.method;
  text += '-';
  text += x.request.target;
  if (!header_part.empty()) {
    text += '-';
    text.append(header_part);
  }
  // Must come before the MD5, as it extends the text; a failure here means no key at all.
  if (auto hashed = addBodyHash(x, regex, text); !hashed) return std::unexpected(hashed.error());
  std::string key = x.api.spec->def().APIID;
  key.append(key_name);
  key += secure::Md5Hex(text);
  return key;
}

}  // namespace orv::gatewaylib::middleware::cache
