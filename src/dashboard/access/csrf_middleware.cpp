#include "dashboard/access/csrf_middleware.hpp"

#include "config/global.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/web/user_session.hpp"
#include "gatewaylib/log/logger.hpp"
#include "lib/secure/secure.hpp"
#include "platform/csrf/csrf.hpp"

namespace orv::dashboard::access {

using web::PlainTextError;

namespace {
constexpr int kCsrfCookieMaxAge = 31536000;  // one year
}

void CSRFFailure(http::Request&, http::Response& response) {
  gatewaylib::log::Get().Error("CSRF Failure");
  PlainTextError(response, "CSRF Failure", 400);
}

void CSRFMiddleware(Context& ctx, const router::Next& next) {
  // The rest of the chain runs inside the check, so platform::csrf::Token works in every handler.
  platform::csrf::CSRFHandler handler([&next](http::Request&, http::Response&) { next(); });
  handler.SetFailureHandler(CSRFFailure);
  http::Cookie base;
  base.http_only = true;
  base.secure = config::Global()->HostConfig.SecureCookies;
  base.max_age = kCsrfCookieMaxAge;
  handler.SetBaseCookie(std::move(base));
  handler.ServeHTTP(ctx.Request(), ctx.Response());
}

void CSRFAPIMiddleware(APIContext& ctx, const router::Next& next) {
  const std::string token = GetAuthToken(ctx.Request());
  if (ctx.Session && !token.empty() &&
      secure::ConstantTimeEquals(token, ctx.Session->UserData.AccessKey)) {
    next();
    return;
  }
  CSRFMiddleware(ctx, next);
}

}  // namespace orv::dashboard::access
