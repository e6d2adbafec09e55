#include "dashboard/portal/api/portal_guards.hpp"

#include "config/global.hpp"
#include "dashboard/portal/api/catalogue_view.hpp"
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
  return !developer.GetById(id) || developer.OrgId == ctx.OrgId;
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
      PortalLog().Error("Can't find host! " + std::string(ctx.Request().Host()));
    }
    SetData(ctx, "OrgId", Json(ctx.OrgId));
    SetData(ctx, "Title", Json(""));
  }
  next();
}

void PortalMenuGetter(PortalContext& ctx, const router::Next& next) {
  if (ctx.Menus.is_null()) {
    Menus menus;
    auto st = PortalDBHandler{}.GetOneBySearchParam(
        {{"is_active", true}, {"org_id", ctx.OrgId}}, menus);
    if (!st) {
      PortalLog().WithField("org_id", ctx.OrgId).Error("No menus found");
      menus = Menus{};
    }
    ctx.Menus = record::ToJsonValue(menus.List);
    SetData(ctx, "Menus", ctx.Menus);
  }
  next();
}

void UserDataSetter(PortalContext& ctx, const router::Next& next) {
  if (auto developer = LoadSessionDeveloper(ctx)) {
    SetData(ctx, "UserData", *developer);
    ctx.UserData = std::make_shared<PortalDeveloper>(std::move(*developer));
  }
  next();
}

void PortalConfigSetter(PortalContext& ctx, const router::Next& next) {
  PortalModelPortalConfig conf;
  if (!PortalDBHandler{}.GetOneBySearchParam({{"org_id", ctx.OrgId}}, conf)) {
    PortalLog()
        .WithField("org_id", ctx.OrgId)
        .Error("No portal configuration found, please create a new portal configuration");
    next();
    return;
  }
  if (auto policy_id = ctx.Param("policyId"); !policy_id.empty()) {
    auto entry = GetCatalogueEntryForPolicy(policy_id, ctx.OrgId);
    if (entry && entry->Config.Override) {
      conf.KeyRequestFields = entry->Config.KeyRequestFields;
      conf.RequireKeyApproval = entry->Config.RequireKeyApproval;
      conf.RedirectOnKeyRequest = entry->Config.RedirectOnKeyRequest;
      conf.RedirectTo = entry->Config.RedirectTo;
    }
  }
  conf.HashKeys = config::BorrowGlobal().HashKeys;

  auto view = OrganisationCatalogueView(ctx.OrgId);
  std::string root = GetPortalRoot(ctx.Request());
  SetData(ctx, "OAuthEnabled", Json(view->oauth_enabled));
  SetSharedData(ctx, "APIS", std::shared_ptr<const Json>(view, &view->apis));
  SetData(ctx, "PortalConfig", conf);
  SetData(ctx, "PortalRoot", Json(root));
  PortalLog().Debug("Portal root is:" + root);
  next();
}

void PortalNoAuthorisationChecker(PortalContext& ctx, const router::Next& next) {
  if (HoldsOwnDeveloperSession(ctx)) {
    PortalLog().Warning("User session data is set: Cannot access this page when logged in");
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()));
    return;
  }
  SetData(ctx, "IsProtected", Json(false));
  next();
}

void PortalAuthorisationChecker(PortalContext& ctx, const router::Next& next) {
  if (SessionDeveloperId(ctx).empty()) {
    PortalLog().Warning("User session data is empty: Unauthorised page requested");
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()) + "login");
    return;
  }
  if (!LoadSessionDeveloper(ctx)) {
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()) + "logout");
    return;
  }
  SetData(ctx, "IsProtected", Json(true));
  next();
}

void PortalInactiveUserChecker(PortalContext& ctx, const router::Next& next) {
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
  auto conf = ctx.TemplateData.find("PortalConfig");
  bool login_only = conf != ctx.TemplateData.end() && conf->second.is_object() &&
                    conf->second.value("catalogue_login_only", false);
  if (login_only && !ctx.UserData) {
    PortalLog().Warning("User session data is empty: Unauthorised page requested");
    web::Redirect(ctx.Response(), GetPortalRoot(ctx.Request()) + "login");
    return;
  }
  SetData(ctx, "IsProtected", Json(true));
  next();
}

}  // namespace orv::dashboard::portal::api
