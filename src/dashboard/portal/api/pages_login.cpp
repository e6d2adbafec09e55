// The portal's log-in and log-out.
#include <cmath>

#include "config/global.hpp"
#include "dashboard/access/last_login.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/access/sign_in.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/login_developer.hpp"
#include "dashboard/services/instrument.hpp"
#include "dashboard/web/input_helpers.hpp"

namespace orv::dashboard::portal::api {

namespace {

// A time rounded to the nearest hour (a half hour rounds up), in hours since 1970.
std::int64_t NearestHour(std::int64_t unix_seconds, std::int32_t nanos = 0) {
  // Adding a half and rounding down gives the nearest hour: 5400 seconds is 1.5 hours and becomes
  // 2, while 5399 seconds is just under 1.5 and becomes 1.
  long double hours = (static_cast<long double>(unix_seconds) + nanos / 1e9L) / 3600.0L;
  return static_cast<std::int64_t>(std::floor(hours + 0.5L));
}

void TrackFailedPortalLogin(const PortalContext& ctx, std::string_view counter_name,
                            std::string_view address) {
  // Nothing is counted while the limit is switched off. A failure to count is only logged, so it
  // does not change the answer to the log-in.
  if (!access::IsLoginFailureLimited()) return;
  auto lifetime = config::BorrowGlobal().Security.LoginFailureExpiration;
  if (auto st = access::UserSessions.TrackFailedLoginAttempt(access::LoginScope::Portal(ctx.OrgId),
                                                             counter_name, address, lifetime);
      !st) {
    PortalLog().WithError(st.error().message).Warning("Could not track failed login attempt");
  }
}

// The log-in page with an error: the custom log-in address when one is set.
void LoginFailedPage(PortalContext& ctx, std::string_view error) {
  SetData(ctx, "Error", Json(std::string(error)));
  PortalLoginGetHandler(ctx);
}

}  // namespace

// Also serves as the ending of failed log-ins, so it may run during a POST and shows any Error
// already set in ctx.
void PortalLoginGetHandler(PortalContext& ctx) {
  SetData(ctx, "Token", Json(CsrfToken(ctx.Request())));
  const auto& custom = config::BorrowGlobal().SSOCustomPortalLoginURL;
  if (!custom.empty()) {
    web::Redirect(ctx.Response(), custom);
    return;
  }
  RenderPortalPage(ctx, "loginPage");
}

// The steps run from cheap refusal to session: CSRF token, failure limit, log-in switch,
// credentials, password age, first-log-in reset, and only then the session. Failed credentials and
// a failed session are counted against the limit; the other refusals are not.
void PortalLoginPostHandler(PortalContext& ctx) {
  auto& request = ctx.Request();
  if (auto st = VerifyCsrfToken(request); !st) {
    web::PlainTextError(ctx.Response(), st.error().message, 400);
    return;
  }
  std::string user_name = request.FormValue("username");
  std::string password = request.FormValue("password");
  std::string address = web::GetIPFromRequest(request);

  // Counted by the developer the typed name reaches, however it was spelt.
  const std::string counter_name =
      access::LoginCounterName(user_name, DeveloperAddress(user_name, ctx.OrgId));
  // Asked before the password is looked at, so a blocked name learns nothing about whether its
  // password was right. Scope, name and address must match those in TrackFailedPortalLogin, or the
  // failures counted would not be the ones checked.
  if (auto st = access::CheckLoginFailureLimit(access::LoginScope::Portal(ctx.OrgId), counter_name,
                                               address);
      !st) {
    PortalLog().Error("Portal Login rate limit error: " + user_name + " " + address + " " +
                      st.error().message);
    // An unavailable store is not the visitor's doing, so it gets a 503 with a time to retry
    // instead of the log-in page.
    if (st.error().Is(ErrorKind::kUnavailable)) {
      ctx.Response().Header().Set("Retry-After", std::string(access::kSessionStoreRetryAfter));
      web::PlainTextError(ctx.Response(), st.error().message, 503);
      return;
    }
    // Renders the page directly and not through PortalLoginGetHandler, so the message appears even
    // when a custom log-in address is set.
    SetData(ctx, "Token", Json(CsrfToken(request)));
    SetData(ctx, "Error", Json(st.error().message));
    RenderPortalPage(ctx, "loginPage");
    return;
  }
  // A portal with log-in switched off lets nobody in, whatever the form holds.
  if (PortalConfigSwitchOn(ctx, "disable_login")) {
    LoginFailedPage(ctx, "Login failed");
    return;
  }

  auto developer = LoginDeveloper(user_name, password, ctx.OrgId);
  if (!developer) {
    // Whatever made LoginDeveloper fail, the visitor sees the same text, so the page does not tell
    // which part was wrong.
    TrackFailedPortalLogin(ctx, counter_name, address);
    LoginFailedPage(ctx, "Login failed");
    return;
  }

  int max_days = CheckDeveloperPWExpiryDuration(developer->Id.Hex());
  developer->PasswordMaxDays = max_days;
  // Without a recorded change the password counts as changed now: its age is 0 and it passes the
  // expiry test. The value also feeds the first-log-in comparison below.
  if (developer->PasswordUpdated.IsZero()) developer->PasswordUpdated = record::Time::Now();
  if (max_days > 0) {
    std::int64_t hours = (record::Time::Now().UnixSeconds() -
                          developer->PasswordUpdated.UnixSeconds()) / 3600;
    // Whole days are compared: with a limit of 30, 719 hours is 29 days and passes, 720 hours is
    // 30 and is refused. A limit of zero or less skips the test.
    if (hours / 24 >= max_days) {
      PortalLog().Warning("Password expired. Please reset.");
      LoginFailedPage(ctx, "Login failed. Password Expired, please reset");
      return;
    }
  }

  // The id carries its creation time, so equal hours are taken to mean the password is still the
  // first one. A change made within the same rounded hour therefore leads to the reset page too.
  if (config::BorrowGlobal().Security.ForceFirstLoginPWReset &&
      NearestHour(developer->Id.UnixSeconds()) ==
          NearestHour(developer->PasswordUpdated.UnixSeconds(),
                      developer->PasswordUpdated.Nanos())) {
    // Builds a sibling address: "/portal/login/" becomes "/portal/login", then "/portal/", then
    // "/portal/password_reset". No session has been created at this point.
    std::string to = request.path;
    if (to.ends_with('/')) to.pop_back();
    if (to.ends_with("login")) to.resize(to.size() - 5);
    ctx.Response().Header().Set("Location", to + "password_reset");
    ctx.Response().WriteHeader(302);
    return;
  }

  if (auto st = CreateLoginSession(*developer, ctx); !st) {
    TrackFailedPortalLogin(ctx, counter_name, address);
    PortalLog().Error(st.error().message);
    PortalLoginGetHandler(ctx);
    return;
  }
  access::RecordDeveloperLastLogin(*developer);
  services::RecordSignIn("PortalDeveloperLogin", ctx.OrgId);
  // The portal root must end in a slash, since "member/" is appended as it stands.
  web::Redirect(ctx.Response(),
                ctx.TemplateData["PortalRoot"].is_string()
                    ? ctx.TemplateData["PortalRoot"].get<std::string>() + "member/"
                    : GetPortalRoot(request) + "member/");
}

void PortalLogoutHandler(PortalContext& ctx) {
  PortalLog().Debug("Logging out");
  // The frame's sign-out form posts its token; a post without a valid one changes nothing.
  if (ctx.Request().method == "POST") {
    if (auto st = VerifyCsrfToken(ctx.Request()); !st) {
      web::PlainTextError(ctx.Response(), st.error().message, 400);
      return;
    }
  }
  auto read = ReadPortalSession(ctx);
  if (!read.status) {
    // Not fatal: the log-out goes on with the session it was given, so the cookie is still
    // rewritten.
    PortalLog().Error("Could not retrieve session: " + read.status.error().message);
  }
  // Only the developer's id is removed; other session values are kept.
  read.session.Values.erase(std::string(kDeveloperIdValue));
  ctx.TemplateData.erase("UserData");
  ctx.UserData.reset();
  // The cookie travels in the response headers, so it must be saved before the home page is
  // written. The user data is cleared first so that page is drawn for a signed-out visitor.
  if (auto st = PortalCookieStore()->Save(ctx.Response(), GetSessionName(ctx), read.session);
      !st) {
    PortalLog().Error("Failed to write session: " + st.error().message);
  }
  PortalHomePageHandler(ctx);
}

}  // namespace orv::dashboard::portal::api
