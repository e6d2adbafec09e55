// The one registration of the single sign-on handlers.
#include "dashboard/sso/api/auth_routes.hpp"
#include "dashboard/sso/api/external_profiles.hpp"
#include "dashboard/sso/api/handlers.hpp"
#include "dashboard/sso/api/internal_profiles.hpp"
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

  // The in-process identity broker (mounted only when the route build starts it).
  registry.AddHandler<web::APIContext>(kInternalOibSave, internalOibSave);
  registry.AddHandler<web::APIContext>(kInternalOibGetProfileDetail, internalOibGetProfileDetail);
  registry.AddHandler<web::APIContext>(kInternalOibUpdateProfile, internalOibUpdateProfile);
  registry.AddHandler<web::APIContext>(kInternalOibAddProfile, internalOibAddProfile);
  registry.AddHandler<web::APIContext>(kInternalOibDeleteProfile, internalOibDeleteProfile);
  registry.AddHandler<web::APIContext>(kInternalOibGetProfiles, internalOibGetProfiles);
  registry.AddHandler<web::Context>(kHandleAuth, HandleAuth);
  registry.AddHandler<web::Context>(kHandleAuthCallback, HandleAuthCallback);

  // The same profile API proxied to an external broker.
  registry.AddHandler<web::APIContext>(kOIBSave, OIBSave);
  registry.AddHandler<web::APIContext>(kGetProfileDetail, GetProfileDetail);
  registry.AddHandler<web::APIContext>(kUpdateProfile, UpdateProfile);
  registry.AddHandler<web::APIContext>(kAddProfile, AddProfile);
  registry.AddHandler<web::APIContext>(kDeleteProfile, DeleteProfile);
  registry.AddHandler<web::APIContext>(kGetProfiles, GetProfiles);
}

}  // namespace orv::dashboard::sso::api
