#pragma once
// The request signature the standard key step checks for an API whose auth section has
// validate_signature: the header named by signature.header holds the hex digest the
// signature.algorithm hasher makes of the key, signature.secret and the Unix time, within
// signature.allowed_clock_skew seconds.
#include <optional>
#include <string>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::keyauth {

// None when the API checks no signature or the request's signature is valid; otherwise the
// answer: 500 "internal server error" for an algorithm the validator does not know (and for a
// secret naming variables, which this gateway does not expand), else signature.error_message
// ("Request signature verification failed") with signature.error_code (401).
std::optional<Outcome> CheckRequestSignature(const Exchange& x, const std::string& key);

}  // namespace orv::gatewaylib::middleware::keyauth
