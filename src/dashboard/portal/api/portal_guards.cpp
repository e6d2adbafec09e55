/*
 * Prepares the context of a portal page and decides whether the request may reach it. Each step
 * either calls next() to pass control on, or writes a redirect or the maintenance page and
 * returns, which ends the chain. The steps share their results through the context, so order
 * counts: the session cookie's name contains the organisation id, which must be resolved before a
 * session is read, and the inactive-user and login-only checks rely on the developer and
 * configuration set by earlier steps.
 */
#include "dashboard/portal/api/portal_guards.hpp"

#include "config/global.hpp"
#include "dashboard/portal/api/organisation_view.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/catalogue.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/web/html_render.hpp"

namespace orv::dashboard::portal::api {

namespace {

// Whether the session names a developer, unless that developer belongs to another
// organisation (whose session counts as nobody's here). A developer removed since keeps the
// session until log-out.
bool HoldsOwnDeveloperSession(const PortalContext& ctx) {
  std::string id = SessionDeveloperId(ctx);
  if (id.empty()) return false;
  PortalDeveloper developer;
  // GetById is called directly because LoadOwnDeveloper returns nothing both for a missing
  // developer and for one of another organisation, and here the first counts as signed in while
  // the second doesn't.
  return !developer.GetById(id) || developer.OrgId == ctx.OrgId;
}

// The session's developer as the request's UserData (a template value too).
void SetUserData(PortalContext& ctx, PortalDeveloper developer) {
  // The template value is made first, because the next line moves the developer away.
  SetData(ctx, "UserData", developer);
  ctx.UserData = std::make_shared<PortalDeveloper>(std::move(developer));
}

}  // namespace

void PortalOrgIdGetter(PortalContext& ctx, const router::Next& next) {
  if (config::BorrowGlobal().MaintenanceMode) {
    web::RenderPage(ctx.Response(), "_maintenance.html", Json::object());
    return;
  }
  if (ctx.OrgId.empty()) {
    if (auto org = GetPortalOrgId(ctx.Request())) {
      ctx.OrgId = *org;
    } else {
      // The chain goes on with an empty OrgId, which is also what the template gets.
      PortalLog().Error("Can't find host! " + std::string(ctx.Request().Host()));
    }
    SetData(ctx, "OrgId", Json(ctx.OrgId));
    SetData(ctx, "Title", Json(""));
  }
  next();
}

void PortalMenuGetter(PortalContext& ctx, const router::Next& next) {
  if (!TemplateValue(ctx, "Menus")) {
    auto view = RequestOrganisationView(ctx);
    // This pointer addresses the menus but shares ownership of the whole view, so they stay alive
    // as long as a page holds them. The same view also gives the same address, which lets
    // RenderPortalPage reuse its thread's copy.
    SetSharedData(ctx, "Menus", std::shared_ptr<const Json>(view, &view->menus));
  }
  next();
}

void UserDataSetter(PortalContext& ctx, const router::Next& next) {
  // The member chain's check has read it already.
  if (!ctx.UserData) {
    if (auto developer = LoadSessionDeveloper(ctx)) SetUserData(ctx, std::move(*developer));
  }
  next();
}

void PortalConfigSetter(PortalContext& ctx, const router::Next& next) {
  auto view = RequestOrganisationView(ctx);
  // Without a configuration the page still runs, but the catalogue and portal root values below
  // are not set.
  if (!view->config) {
    PortalLog()
        .WithField("org_id", ctx.OrgId)
        .Error("No portal configuration found, please create a new portal configuration");
    next();
    return;
  }
  // The kept configuration's value unless this request's differs: a catalogue entry's own
  // request settings for the policy asked for, or a hash_keys changed since it was kept.
  std::optional<PortalModelPortalConfig> conf;
  if (auto policy_id = ctx.Param("policyId"); !policy_id.empty()) {
    auto entry = GetCatalogueEntryForPolicy(policy_id, ctx.OrgId);
    if (entry && entry->Config.Override) {
      // Works on a copy, since the view is shared between requests. Only the four request settings
      // come from the entry; the rest stays the organisation's.
      conf = *view->config;
      conf->KeyRequestFields = entry->Config.KeyRequestFields;
      conf->RequireKeyApproval = entry->Config.RequireKeyApproval;
      conf->RedirectOnKeyRequest = entry->Config.RedirectOnKeyRequest;
      conf->RedirectTo = entry->Config.RedirectTo;
    }
  }
  const bool hash_keys = config::BorrowGlobal().HashKeys;
  // If the view was kept with hash_keys on and it is now off, this request gets its own copy with
  // the current value and the kept one stays unchanged.
  if (!conf && view->config->HashKeys != hash_keys) conf = *view->config;
  if (conf) {
    conf->HashKeys = hash_keys;
    SetData(ctx, "PortalConfig", *conf);
  } else {
    SetSharedData(ctx, "PortalConfig", std::shared_ptr<const Json>(view, &view->config_json));
  }

  std::string root = GetPortalRoot(ctx.Request());
  SetData(ctx, "OAuthEnabled", Json(view->catalogue.oauth_enabled));
  SetSharedData(ctx, "APIS", std::shared_ptr<const Json>(view, &view->catalogue.apis));
  SetData(ctx, "PortalRoot", Json(root));
  if (log::Shared().Enabled(log::Level::Debug)) PortalLog().Debug("Portal root is:" + root);
  next();
}

void PortalNoAuthorisationChecker(PortalContext& ctx, const router::Next& next) {
  // Reads the session itself, so this guard doesn't depend on UserDataSetter having run.
  if (HoldsOwnDeveloperSession(ctx)) {
    PortalLog().Warning("User session data is set: Cannot access this page when logged in");
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()));
    return;
  }
  SetData(ctx, "IsProtected", Json(false));
  next();
}

void PortalAuthorisationChecker(PortalContext& ctx, const router::Next& next) {
  const std::string id = SessionDeveloperId(ctx);
  if (id.empty()) {
    PortalLog().Warning("User session data is empty: Unauthorised page requested");
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()) + "login");
    return;
  }
  auto developer = LoadOwnDeveloper(ctx, id);
  // The session still names an id here, so it is sent to "logout" rather than "login":
  // PortalNoAuthorisationChecker counts a removed developer's session as signed in and would turn
  // it away from the pages it guards.
  if (!developer) {
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()) + "logout");
    return;
  }
  SetUserData(ctx, std::move(*developer));
  SetData(ctx, "IsProtected", Json(true));
  next();
}

void PortalInactiveUserChecker(PortalContext& ctx, const router::Next& next) {
  // Looks only at UserData, not at the session. Placed before the step that loads the developer,
  // it would send everyone to "logout".
  if (!ctx.UserData) {
    PortalLog().Warning("User doesn't exist");
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()) + "logout");
    return;
  }
  if (ctx.UserData->InActive) {
    PortalLog().Warning("User not active");
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()) + "logout");
    return;
  }
  next();
}

void PortalCatalogueLoginOnlyMiddleware(PortalContext& ctx, const router::Next& next) {
  // Needs "PortalConfig" and UserData to be set already; with no configuration in the template
  // data the switch reads as off.
  if (PortalConfigSwitchOn(ctx, "catalogue_login_only") && !ctx.UserData) {
    PortalLog().Warning("User session data is empty: Unauthorised page requested");
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()) + "login");
    return;
  }
  SetData(ctx, "IsProtected", Json(true));
  next();
}

}  // namespace orv::dashboard::portal::api
