#include "dashboard/access/csrf_middleware.hpp"

#include "config/global.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"
#include "platform/csrf/csrf.hpp"

namespace orv::dashboard::access {

using web::PlainTextError;

void CSRFFailure(http::Request&, http::Response& response) {
  orv::log::Get().Error("CSRF Failure");
  PlainTextError(response, "CSRF Failure", 400);
}

namespace {

constexpr int kCsrfCookieMaxAge = 31536000;  // one year

platform::csrf::CSRFHandler MakeCsrfCheck(bool secure_cookie) {
  platform::csrf::CSRFHandler check(nullptr);
  check.SetFailureHandler(CSRFFailure);
  http::Cookie base;
  // One token for the whole site: a form may post to another path than the page it is on
  // (the portal's sign-out form on every page), and a cookie without a path would stay with
  // the page's own folder.
  base.path = "/";
  base.http_only = true;
  base.secure = secure_cookie;
  base.max_age = kCsrfCookieMaxAge;
  check.SetBaseCookie(std::move(base));
  return check;
}

// The check as the dashboard sets it up, made once for each value of the secure-cookie
// setting (read per request: the configuration may change while running).
const platform::csrf::CSRFHandler& CsrfCheck(bool secure_cookie) {
  static const platform::csrf::CSRFHandler plain = MakeCsrfCheck(false);
  static const platform::csrf::CSRFHandler secure = MakeCsrfCheck(true);
  return secure_cookie ? secure : plain;
}

}  // namespace

void CSRFMiddleware(Context& ctx, const router::Next& next) {
  // The rest of the chain runs inside the check, so platform::csrf::Token works in every handler.
  CsrfCheck(config::BorrowGlobal().HostConfig.SecureCookies)
      .ServeHTTP(ctx.Request(), ctx.Response(),
                 [&next](http::Request&, http::Response&) { next(); });
}

bool SignedInByAccessKey(const APIContext& ctx) {
  std::string held;
  std::string_view token = TokenReadAhead(ctx.Request());
  if (token.empty()) token = FindAuthToken(ctx.Request(), held);
  return ctx.Session && !token.empty() &&
         secure::ConstantTimeEquals(token, ctx.Session->UserData.AccessKey);
}

void CSRFAPIMiddleware(APIContext& ctx, const router::Next& next) {
  if (SignedInByAccessKey(ctx)) {
    next();
    return;
  }
  CSRFMiddleware(ctx, next);
}

}  // namespace orv::dashboard::access
