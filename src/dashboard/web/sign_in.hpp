#pragma once
// The dashboard's sign-in pieces shared by the page handlers: the failed sign-in throttle and
// sign-out.
#include <string_view>

#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::web {

// The cookie that carries a dashboard session.
inline constexpr std::string_view kSessionCookie = "authorisation";

// True when either security.login_failure_*_limit is above 0.
bool isLoginFailureLimited();

// None while the user name and the address are below their limits; otherwise the message for
// the person signing in (the address limit is tested first).
Status checkLoginFailureLimit(std::string_view user_name, std::string_view address);

// GET /logout: clears the session cookie, ends the session and, for a user of several
// organisations, answers the sign-in page fixed to the organisation being switched to.
void LogoutHandler(Context& ctx);

}  // namespace orv::dashboard::web
