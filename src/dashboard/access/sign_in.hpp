#pragma once
// The dashboard's sign-in pieces shared by the page handlers and the guards: the session cookie
// and the failed sign-in throttle.
#include <string_view>

#include "dashboard/access/sessions.hpp"
#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/cookie.hpp"

namespace orv::dashboard::access {

// The cookie that carries a dashboard session.
inline constexpr std::string_view kSessionCookie = "authorisation";

// True when either security.login_failure_*_limit is above 0.
bool IsLoginFailureLimited();

// None while the user name and the address are below their limits within the scope;
// otherwise the message for the person signing in (the address limit is tested first).
Status CheckLoginFailureLimit(const LoginScope& scope, std::string_view user_name,
                              std::string_view address);

// The cookie that carries the dashboard session `token`: HttpOnly, Secure with
// host_config.secure_cookies, and SameSite=Lax, so that no other site's form or script request
// carries it.
platform::http::Cookie DashboardSessionCookie(std::string_view token);

}  // namespace orv::dashboard::access
