#pragma once
// OpenID Connect ID tokens of the providers a caller trusts: the token's issuer must be one of
// them, its audience one of that provider's client ids, its subject a non-empty string; its
// signature is checked with the issuer's key (issuer_keys.hpp) and its "exp", "iat" and "nbf"
// against the current time, without leeway.
//
//   auto token = CheckAndSplitHeader(request_header);        // "Bearer <token>"
//   auto verified = ValidateIDToken(*token, providers, now, /*may_fetch=*/false);
//   if (!verified) ... a key must be fetched: validate again where waiting is allowed
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/oauthclient/jws.hpp"
#include "platform/oauthclient/openid_errors.hpp"

namespace orv::platform::oauthclient {

struct OpenIDProvider {
  std::string issuer;
  std::vector<std::string> client_ids;
};

// The provider, or the setup error text of an empty issuer or an empty client list.
std::expected<OpenIDProvider, std::string> NewOpenIDProvider(std::string issuer,
                                                             std::vector<std::string> client_ids);

// The token of "Bearer <token>" (the value split at every single blank). Errors: code 0 for an
// empty value, 2 for two parts whose first is not exactly "Bearer", 1 for any other count.
Validated<std::string> CheckAndSplitHeader(std::string_view value);

// The verified token. Failures of the token's own checks, of the provider list and of the key
// lookup are code 3 (status 400 for a malformed token, else 401, with the check's text as the
// message after a failed lookup or check of issuer, audience or subject); a token whose only
// fault is an "iat" in the future is code 4 (status 500). A token whose kept key fails its
// signature is checked once more after the issuer's keys are fetched again. With `may_fetch`
// false, none when a key must be fetched.
std::optional<Validated<CompactToken>> ValidateIDToken(std::string_view token,
                                                       std::span<const OpenIDProvider> providers,
                                                       std::int64_t now, bool may_fetch);

}  // namespace orv::platform::oauthclient
