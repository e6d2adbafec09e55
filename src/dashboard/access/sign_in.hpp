#pragma once
// The dashboard's sign-in pieces shared by the page handlers and the guards: the session cookie
// and the failed sign-in throttle.
#include <string_view>

#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::access {

// The cookie that carries a dashboard session.
inline constexpr std::string_view kSessionCookie = "authorisation";

// True when either security.login_failure_*_limit is above 0.
bool IsLoginFailureLimited();

// None while the user name and the address are below their limits; otherwise the message for
// the person signing in (the address limit is tested first).
Status CheckLoginFailureLimit(std::string_view user_name, std::string_view address);

}  // namespace orv::dashboard::access
