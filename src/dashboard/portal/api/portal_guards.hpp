#pragma once
// The portal's middleware: the chain every portal page runs (organisation, menus, signed-in
// developer, configuration and catalogue) and the guards that keep signed-in developers out of
// the account forms and anonymous or deactivated visitors out of the member pages.
#include "dashboard/web/context.hpp"
#include "platform/router/router.hpp"

namespace orv::dashboard::portal::api {

using web::PortalContext;
namespace router = platform::router;

// The maintenance page while maintenance_mode is on; else resolves the organisation.
void PortalOrgIdGetter(PortalContext& ctx, const router::Next& next);
void PortalMenuGetter(PortalContext& ctx, const router::Next& next);
// The session's developer, when it belongs to this portal's organisation.
void UserDataSetter(PortalContext& ctx, const router::Next& next);
// The portal configuration (an overriding catalogue entry's request settings on routes with
// a "policyId"), the catalogue entries with their auth types, and the portal root.
void PortalConfigSetter(PortalContext& ctx, const router::Next& next);
// Signed-in developers go to the portal root.
void PortalNoAuthorisationChecker(PortalContext& ctx, const router::Next& next);
// Anonymous visitors go to "login"; a session whose developer is gone (or of another
// organisation) to "logout".
void PortalAuthorisationChecker(PortalContext& ctx, const router::Next& next);
// No or a deactivated developer goes to "logout".
void PortalInactiveUserChecker(PortalContext& ctx, const router::Next& next);
// With catalogue_login_only on, anonymous visitors go to "login".
void PortalCatalogueLoginOnlyMiddleware(PortalContext& ctx, const router::Next& next);

}  // namespace orv::dashboard::portal::api
