/*
 * Decides whether a sign-in may go ahead after earlier failures and builds the cookie for one that
 * succeeded. The throttle only reads the counters kept by UserSessions; recording a failure is
 * left to the caller, which should use the LoginCounterName result for both so that they meet the
 * same counter.
 */
#include "dashboard/access/sign_in.hpp"

#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/access/sessions.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::access {
bool IsLoginFailureLimited() {
  auto conf = config::Global();
  return conf->Security.LoginFailureIPLimit > 0 || conf->Security.LoginFailureUsernameLimit > 0;
}

std::string LoginCounterName(std::string_view typed, std::string_view account_address) {
  std::string name(account_address.empty() ? typed : account_address);
  for (char& c : name) {
    // Only ASCII letters are folded; the bytes of other UTF-8 letters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

Status CheckLoginFailureLimit(const LoginScope& scope, std::string_view counter_name,
                              std::string_view address) {
  // With both limits off, sign-in does not depend on Redis at all.
  if (!IsLoginFailureLimited()) return Ok();
  auto conf = config::Global();
  auto counts = UserSessions.FailedLoginAttempts(scope, counter_name, address);
  if (!counts) {
    orv::log::Get()
        .WithError(counts.error().message)
        .ErrorLimited("Failed sign-in counters unreadable, sign-in refused");
    return Fail(std::string(kSignInUnavailable), ErrorKind::kUnavailable);
  }
  int ip_limit = conf->Security.LoginFailureIPLimit;
  int user_limit = conf->Security.LoginFailureUsernameLimit;
  // A limit of 3 lets three failures happen and refuses the next attempt; 0 switches this test
  // off.
  if (ip_limit > 0 && counts->ip_count >= ip_limit) {
    return Fail(
        fmt::format("You IP address reached limit of failed login attempts. Retry in {} seconds",
                    counts->ip_ttl));
  }
  if (user_limit > 0 && counts->user_count >= user_limit) {
    return Fail(fmt::format("You reached limit of failed login attempts. Retry in {} seconds",
                            counts->user_ttl));
  }
  return Ok();
}

platform::http::Cookie DashboardSessionCookie(std::string_view token) {
  platform::http::Cookie cookie;
  cookie.name = std::string(kSessionCookie);
  cookie.value = std::string(token);
  cookie.http_only = true;
  cookie.secure = config::BorrowGlobal().HostConfig.SecureCookies;
  cookie.same_site = "Lax";
  return cookie;
}

}  // namespace orv::dashboard::access
