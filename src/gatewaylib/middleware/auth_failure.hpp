#pragma once
// What every authentication step does when it refuses a caller: the "AuthFailure" event, and
// the key-failure health counter when health checks are on.
#include <string>
#include <string_view>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

// Fires "AuthFailure" with the API's event handlers: "Auth Failure", the request, its path,
// the client address and `key` as given (callers mask keys).
void AuthFailed(const Exchange& x, std::string_view key);

// Stores `value` ("1" for an unknown key, "-1" for a refused address or key state) in the
// API's "KeyFailure" counter when health_check.enable_health_checks is on.
void CountKeyFailure(const Exchange& x, const std::string& value);

// A caller whose key (or token) was not accepted: AuthFailed with the key masked, and a count
// of "1".
void KeyRefused(const Exchange& x, std::string_view key);

}  // namespace orv::gatewaylib::middleware
