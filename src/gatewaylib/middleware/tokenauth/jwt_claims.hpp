#pragma once
// What the JWT step reads out of a verified token: time claims, the user's identity, scope
// items and their policies, and the context variables it sets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/middleware/middleware.hpp"
#include "platform/oauthclient/jws.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

// "exp", "iat" and "nbf" against `now` with the API's skews; empty when all pass, else the
// text of the last failed check ("token has expired", "token used before issued", "token is
// not valid yet"). Absent, non-numeric and zero claims pass.
std::string TimeClaimsFailure(const Json& claims, const apidef::APIDefinition& definition,
                              std::int64_t now);

// The user id: the string claim named by `base_field` when set and present, else "sub".
Result<std::string> UserIdFromClaims(const Json& claims, const std::string& base_field);

// The header's "kid" when it is a string and jwt_skip_kid is off, else the user id.
Result<std::string> IdentityFromToken(const platform::oauthclient::CompactToken& token,
                                      const apidef::APIDefinition& definition);

// The items of a string claim split at every single blank; none for a claim of another type
// or no claim.
std::optional<std::vector<std::string>> ScopeFromClaim(const Json& claims, const std::string& name);

// The policies the items map to, each once, sorted.
std::vector<std::string> MapScopeToPolicies(const std::map<std::string, std::string>& mapping,
                                            const std::vector<std::string>& items);

// With enable_context_vars: "jwt_claims_<name>" for every header entry and then every claim,
// and "token" = the request's auth token.
void SetJwtContextVars(Exchange& x, const platform::oauthclient::CompactToken& token);

}  // namespace orv::gatewaylib::middleware::tokenauth
