#pragma once
// What a limit step answers for a limiter's verdict that refuses the request: the log line
// (the key masked), the event on the API's handlers, the health counter with health checks on,
// then the error text and status (ratelimit::RefusalFor).
#include <string_view>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/ratelimit/limit_rules.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

// Next() for sessionFailNone. `api_wide`: the API's own rate limit, not a key's.
Outcome Refuse(const Exchange& x, unsigned reason, bool api_wide, std::string_view key);

}  // namespace orv::gatewaylib::middleware::ratelimit
