#pragma once
// The key that verifies a JWT for an API: the token's algorithm must belong to the API's
// jwt_signing_method ("hmac", "rsa" or "ecdsa"; a definition naming none refuses every
// token), and the key comes from jwt_source (a key-set URL, or base64 of such a URL, of an
// HMAC secret or of a PEM key or certificate) or, with no source, from the session of the key
// the token names (its jwt_data.secret).
#include <string>

#include "gatewaylib/middleware/middleware.hpp"
#include "platform/oauthclient/jws.hpp"

namespace orv::gatewaylib::middleware::auth {

// The error texts are those shown after "Key not authorized:".
Result<platform::oauthclient::KeyRef> JwtVerificationKey(
    const Exchange& x, const platform::oauthclient::CompactToken& token);

// Whether the text starts with "http://" or "https://", in any case.
bool IsHttpUrl(std::string_view text);

}  // namespace orv::gatewaylib::middleware::auth
