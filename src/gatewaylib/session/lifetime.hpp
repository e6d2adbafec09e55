#pragma once
// The lifetime a key session is stored with.
#include <cstdint>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::session {

// global_session_lifetime when force_global_session_lifetime is on in `conf`, else the
// session's own session_lifetime when above 0, else the API's when above 0, else 0 (no expiry).
std::int64_t Lifetime(const user::SessionState& session, std::int64_t api_lifetime,
                      const config::Config& conf);

}  // namespace orv::gatewaylib::session
