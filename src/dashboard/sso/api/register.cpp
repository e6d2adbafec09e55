// The one registration of the single sign-on handlers.
#include "dashboard/sso/api/handlers.hpp"
#include "dashboard/sso/api/route_names.hpp"
#include "dashboard/sso/api/sso.hpp"
#include "dashboard/web/user_session.hpp"

namespace orv::dashboard::sso::api {

void RegisterHandlers(web::Registry& registry) {
  // Single sign-on hand-over: the nonce (management and admin API) and its receiving page.
  registry.AddHandler<web::APIContext>(kCreateSSONonce, [](web::APIContext& ctx) {
    // The caller's organisation decides what the nonce may name.
    if (!ctx.Session) return ctx.HandleError("Not authorised", 401);
    CreateSSONonce(ctx, &ctx.Session->UserData);
  });
  registry.AddHandler<web::AdminContext>(
      kCreateSSONonce, [](web::AdminContext& ctx) { CreateSSONonce(ctx, nullptr); });
  registry.AddHandler<web::Context>(kSSODashboardLoginHandler, SSODashboardLoginHandler);
}

}  // namespace orv::dashboard::sso::api
