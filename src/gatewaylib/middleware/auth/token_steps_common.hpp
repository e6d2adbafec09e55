#pragma once
// What the token steps (JWT, HTTP signatures) share: the key session a key id names and the
// report of a failed log-in.
#include <memory>
#include <optional>
#include <string>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::middleware::auth {

// The session stored for `key` (also under the API's organisation's form of it) with its
// policies applied; none when the key is unknown, its policies fail to apply, or the node has
// no key store.
std::optional<user::SessionState> FindKeySession(const Exchange& x, const std::string& key);

// An "AuthFailure" event for the key (masked), and a "KeyFailure" health count when health
// checks are on.
void ReportLoginFailure(const Exchange& x, const std::string& key);

// The seconds since the Unix epoch.
std::int64_t UnixNow();

}  // namespace orv::gatewaylib::middleware::auth
