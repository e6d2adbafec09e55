// The portal's single sign-on page: a nonce the identity broker handed out for this portal
// becomes the developer's session.
#include "dashboard/access/last_login.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/sso/api/sso.hpp"

namespace orv::dashboard::portal::api {

namespace {

// Shared end of each refused login: the detailed reason goes to the log, while the page data gets
// only "Login failed", so a visitor can't tell which check stopped them.
void SSOLoginFailed(PortalContext& ctx, std::string_view log_line) {
  PortalLog().Error(std::string(log_line));
  SetData(ctx, "Error", Json("Login failed"));
  RenderPortalPage(ctx, "loginPage");
}

}  // namespace

void PortalSSOLoginHandler(PortalContext& ctx) {
  const std::string nonce = ctx.Request().FormValue("nonce");
  if (nonce.empty()) return SSOLoginFailed(ctx, "Access with Nonce failed: nonce missing");
  auto data = sso::api::SSOSessions.GetSession(nonce);
  if (!data) return SSOLoginFailed(ctx, "Could not get session data: " + data.error().message);
  if (data->ForSection != "portal") {
    return SSOLoginFailed(ctx, "Access with Nonce failed: Wrong for-section: " + data->ForSection);
  }
  PortalDeveloper developer = PortalDeveloper::New();
  // Both values must match, so a nonce held by another organisation's developer finds nobody on
  // this portal.
  if (!PortalDBHandler{}.GetOneBySearchParam({{"nonce", nonce}, {"org_id", ctx.OrgId}},
                                             developer)) {
    return SSOLoginFailed(ctx, "Access with Nonce failed: User not found");
  }
  developer.Email = data->EmailAddress;
  // The cleared nonce is stored before the session is made, and a failed update ends the login.
  // Otherwise a developer could be signed in while the same nonce still finds them. The update
  // also saves the address just taken from the broker's session.
  developer.Nonce.clear();
  if (auto st = PortalDBHandler{}.Update(developer); !st) {
    return SSOLoginFailed(ctx, "Nonce deletion failed for SSO login: " + st.error().message);
  }
  if (auto st = CreateLoginSession(developer, ctx); !st) {
    return SSOLoginFailed(ctx, "Could not create login session: " + st.error().message);
  }
  access::RecordDeveloperLastLogin(developer);
  // The root already ends in "/", so "/X/portal/" becomes "/X/portal/member/".
  ctx.Response().Header().Set("Location", GetPortalRoot(ctx.Request()) + "member/");
  ctx.Response().WriteHeader(301);
}

}  // namespace orv::dashboard::portal::api
