#pragma once
// The dashboard's sign-in pieces shared by the page handlers and the guards: the session cookie
// and the failed sign-in throttle.
#include <string>
#include <string_view>

#include "dashboard/access/sessions.hpp"
#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message/cookie.hpp"

namespace orv::dashboard::access {

// The cookie that carries a dashboard session.
inline constexpr std::string_view kSessionCookie = "authorisation";

// True when either security.login_failure_*_limit is above 0.
bool IsLoginFailureLimited();

// The refusal of a sign-in while the failed sign-in counters cannot be read: without them no
// limit could hold, so nobody signs in until they can (answered 503).
inline constexpr std::string_view kSignInUnavailable =
    "Signing in is not possible at the moment, please try again later";

// The name failed sign-ins are counted under: the address of the account the look-up found
// for the typed name, when it found one, so that every spelling that reaches the account
// shares one counter; else the typed name. Letter case never counts.
std::string LoginCounterName(std::string_view typed, std::string_view account_address = {});

// None while the counter name (LoginCounterName) and the address are below their limits within
// the scope; otherwise the message for the person signing in (the address limit is tested
// first). While the counters cannot be read: kUnavailable with kSignInUnavailable.
Status CheckLoginFailureLimit(const LoginScope& scope, std::string_view counter_name,
                              std::string_view address);

// The cookie that carries the dashboard session `token`: HttpOnly, Secure with
// host_config.secure_cookies, and SameSite=Lax, so that no other site's form or script request
// carries it.
platform::http::Cookie DashboardSessionCookie(std::string_view token);

}  // namespace orv::dashboard::access
