// Reading the credentials and values of OAuth requests, and the default code generator.
#include <algorithm>
#include <set>

#include "gatewaylib/oauth/engine.hpp"
#include "lib/base64/base64.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// Extracts credentials, bearer tokens, form values and scopes from request text for the grant
// handlers, and makes random authorization codes. The parsers keep no state and leave the response
// alone: they return a value, nothing or an error, and the caller picks the OAuth error. Scope
// texts are split into sets of views into the original text, so a set must not outlive the string
// it came from.
std::set<std::string_view> SplitScopes(std::string_view scopes) {
  std::set<std::string_view> out;
  while (!scopes.empty()) {
    std::size_t blank = scopes.find(' ');
    std::string_view one = scopes.substr(0, blank);
    if (!one.empty()) out.insert(one);
    // Must leave the loop before the next line: npos + 1 wraps to 0, so nothing would be removed
    // and the loop would never end.
    if (blank == std::string_view::npos) break;
    scopes.remove_prefix(blank + 1);
  }
  return out;
}

}  // namespace

// An absent name and an empty value look the same to the caller; use Has where the difference
// matters. The test for an empty list guards front(), which is undefined on one.
std::string OAuthRequest::Value(const std::string& name) const {
  auto found = form.find(name);
  if (found == form.end() || found->second.empty()) return {};
  return found->second.front();
}

Result<std::optional<BasicAuth>> CheckBasicAuth(std::string_view authorization) {
  if (authorization.empty()) return std::optional<BasicAuth>();
  std::size_t blank = authorization.find(' ');
  if (blank == std::string_view::npos || authorization.substr(0, blank) != "Basic") {
    return Fail("Invalid authorization header", ErrorKind::kInvalidArgument);
  }
  auto decoded = base64::StdDecode(authorization.substr(blank + 1));
  if (!decoded) return Fail("illegal base64 data", ErrorKind::kInvalidArgument);
  // Splits at the first colon, so a password may contain colons but a user name may not: "app:s:1"
  // gives "app" and "s:1".
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) {
    return Fail("Invalid authorization message", ErrorKind::kInvalidArgument);
  }
  return std::optional<BasicAuth>(BasicAuth{decoded->substr(0, colon), decoded->substr(colon + 1)});
}

std::optional<std::string> CheckBearerAuth(std::string_view authorization, std::string_view code) {
  if (authorization.empty()) {
    if (code.empty()) return std::nullopt;
    return std::string(code);
  }
  std::size_t blank = authorization.find(' ');
  if (blank == std::string_view::npos) {
    // A header without a token part: the code when there is one.
    if (code.empty()) return std::nullopt;
    return std::string(code);
  }
  std::string_view scheme = authorization.substr(0, blank);
  if (scheme != "Bearer" && code.empty()) return std::nullopt;
  // Everything after the first blank is the token, so "Bearer " yields an empty one, which
  // HandleInfoRequest refuses.
  return std::string(authorization.substr(blank + 1));
}

bool AllowedType(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

// Order and repetition do not matter, since both texts become sets, but names must match exactly.
// An empty request is within any grant.
bool ScopeWithin(std::string_view requested, std::string_view granted) {
  auto allowed = SplitScopes(granted);
  auto asked = SplitScopes(requested);
  return std::ranges::all_of(asked, [&](std::string_view s) { return allowed.contains(s); });
}

Result<std::string> AuthorizeTokenGenDefault::GenerateAuthorizeToken(const AuthorizeData&) {
  uuid::Uuid id = uuid::NewRandom();
  std::string bytes(id.bytes.begin(), id.bytes.end());
  // Sixteen bytes make five groups of three (20 characters) and one byte left over (2 more), 22 in
  // all. The replacements below matter because "+" in a form-encoded query reads as a blank and
  // "/" separates paths.
  std::string code = base64::RawStdEncode(bytes);
  std::ranges::replace(code, '+', '-');
  std::ranges::replace(code, '/', '_');
  return code;
}

}  // namespace orv::gatewaylib::oauth
