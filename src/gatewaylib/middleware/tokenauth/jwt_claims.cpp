/*
 * Reads a parsed token's claims and header and turns them into plain values for the other JWT
 * code. TimeClaimsFailure rests on NumericClaim and Skew, which keep its arithmetic within int64.
 * IdentityFromToken prefers the header's kid and otherwise relies on UserIdFromClaims, so both
 * ways of binding a session share one rule for the user id. ScopeFromClaim and MapScopeToPolicies
 * run one after the other, and SetJwtContextVars writes to the request context.
 */
#include "gatewaylib/middleware/tokenauth/jwt_claims.hpp"

#include <set>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

// The claim as a whole number; none when absent or not a number.
std::optional<std::int64_t> NumericClaim(const Json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // Numbers beyond the range are clamped, not dropped: an nbf of 1e300 becomes INT64_MAX and so
  // still fails as lying in the future.
  if (!(value > -9.2e18 && value < 9.2e18)) return value > 0 ? INT64_MAX : INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// Capping at half the int64 range leaves room to add the skew to, or subtract it from, a clock
// value without overflow.
std::int64_t Skew(std::uint64_t skew) {
  return skew > static_cast<std::uint64_t>(INT64_MAX / 2) ? INT64_MAX / 2
                                                          : static_cast<std::int64_t>(skew);
}

}  // namespace

std::string TimeClaimsFailure(const Json& claims, const apidef::APIDefinition& d,
                              std::int64_t now) {
  std::string failure;
  // The limit itself passes: with now 1000 and a skew of 99, exp 901 is accepted and 900 has
  // expired. Each later check overwrites `failure`.
  if (auto exp = NumericClaim(claims, "exp"); exp && *exp != 0 &&
                                              *exp < now - Skew(d.JWTExpiresAtValidationSkew)) {
    failure = "token has expired";
  }
  if (auto iat = NumericClaim(claims, "iat"); iat && *iat != 0 &&
                                              *iat > now + Skew(d.JWTIssuedAtValidationSkew)) {
    failure = "token used before issued";
  }
  if (auto nbf = NumericClaim(claims, "nbf"); nbf && *nbf != 0 &&
                                              *nbf > now + Skew(d.JWTNotBeforeValidationSkew)) {
    failure = "token is not valid yet";
  }
  return failure;
}

Result<std::string> UserIdFromClaims(const Json& claims, const std::string& base_field) {
  if (!base_field.empty()) {
    auto it = claims.find(base_field);
    if (it != claims.end() && it->is_string()) {
      auto id = it->get<std::string>();
      // An empty string in the base field is an error and does not fall back to "sub"; a missing
      // or non-string claim does.
      if (!id.empty()) return id;
      log::Get().Error("found an empty user ID in predefined base field claim " + base_field);
      return Fail("found an empty user ID in predefined base field claim " + base_field,
                  ErrorKind::kInvalidArgument);
    }
    log::Get().WithField("Base Field", base_field)
        .Warning("Base Field claim not found, trying to find user ID in 'sub' claim.");
  }
  auto sub = claims.find("sub");
  if (sub != claims.end() && sub->is_string()) {
    auto id = sub->get<std::string>();
    if (!id.empty()) return id;
    log::Get().Error("found an empty user ID in sub claim");
    return Fail("found an empty user ID in sub claim", ErrorKind::kInvalidArgument);
  }
  log::Get().Error("no suitable claims for user ID were found");
  return Fail("no suitable claims for user ID were found", ErrorKind::kInvalidArgument);
}

Result<std::string> IdentityFromToken(const platform::oauthclient::CompactToken& token,
                                      const apidef::APIDefinition& d) {
  if (!d.JWTSkipKid) {
    // Any string kid is taken, even an empty one, without a fallback to the claims.
    if (auto kid = token.header.find("kid"); kid != token.header.end() && kid->is_string()) {
      return kid->get<std::string>();
    }
  }
  return UserIdFromClaims(token.claims, d.JWTIdentityBaseField);
}

std::optional<std::vector<std::string>> ScopeFromClaim(const Json& claims,
                                                       const std::string& name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  const std::string text = it->get<std::string>();
  std::vector<std::string> items;
  std::size_t start = 0;
  // Consecutive blanks yield empty items: "a  b" gives "a", "" and "b", and an empty claim gives
  // one empty item. Items without a mapping are dropped later in MapScopeToPolicies.
  for (;;) {
    auto blank = text.find(' ', start);
    items.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return items;
}

std::vector<std::string> MapScopeToPolicies(const std::map<std::string, std::string>& mapping,
                                            const std::vector<std::string>& items) {
  std::set<std::string> found;
  for (const auto& item : items) {
    if (auto it = mapping.find(item); it != mapping.end()) {
      log::Get().Debug("Found a matching policy for scope item: " + item);
      found.insert(it->second);
    } else {
      log::Get().Error("Couldn't find a matching policy for scope item: " + item);
    }
  }
  return {found.begin(), found.end()};
}

void SetJwtContextVars(Exchange& x, const platform::oauthclient::CompactToken& token) {
  const auto* d = x.api.definition();
  if (!d || !d->EnableContextVars) return;
  auto& data = x.context.Data();
  for (const auto& [name, value] : token.header.items()) data["jwt_claims_" + name] = value;
  // Claims come second, so a claim replaces a header entry of the same name.
  for (const auto& [name, value] : token.claims.items()) data["jwt_claims_" + name] = value;
  data["token"] = x.context.AuthToken();
}

}  // namespace orv::gatewaylib::middleware::tokenauth
