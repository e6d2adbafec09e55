#pragma once
// The key that verifies a JWT for an API: the token's algorithm must belong to the API's
// jwt_signing_method ("hmac", "rsa" or "ecdsa"; a definition naming none refuses every
// token), and the key comes from jwt_source (a key-set URL, or base64 of such a URL, of an
// HMAC secret or of a PEM key or certificate) or, with no source, from the session of the key
// the token names (its jwt_data.secret).
#include <optional>
#include <string>

#include "gatewaylib/middleware/middleware.hpp"
#include "platform/oauthclient/jws.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

// The key a jwt_source holding key material (base64 of a secret or a PEM key) stands for,
// decoded once per API; none for an empty source or a key-set URL.
std::optional<Result<platform::oauthclient::KeyRef>> StaticJwtKey(
    const apidef::APIDefinition& definition);

// The error texts are those shown after "Key not authorized:". `static_key`: StaticJwtKey of
// the API's definition, when known. None on the I/O thread (`x.may_block` false) when the key
// needs a key session that is not cached or a key set that must be fetched.
std::optional<Result<platform::oauthclient::KeyRef>> JwtVerificationKey(
    const Exchange& x, const platform::oauthclient::CompactToken& token,
    const std::optional<Result<platform::oauthclient::KeyRef>>& static_key = std::nullopt);

// Whether the text starts with "http://" or "https://", in any case.
bool IsHttpUrl(std::string_view text);

}  // namespace orv::gatewaylib::middleware::tokenauth
