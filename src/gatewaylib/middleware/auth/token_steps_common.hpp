#pragma once
// What the token steps (JWT, HTTP signatures) share beyond the key lookup and failure reports
// of every authentication step.
#include <cstdint>

namespace orv::gatewaylib::middleware::auth {

// The seconds since the Unix epoch.
std::int64_t UnixNow();

}  // namespace orv::gatewaylib::middleware::auth
