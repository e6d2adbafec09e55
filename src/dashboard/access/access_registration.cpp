/*
 * Enters the access middleware in the registry by name, each function adapted by Use to the
 * context type it takes, and installs the audit wrapper.
 */
#include "dashboard/access/access_registration.hpp"

#include "dashboard/access/admin_auth.hpp"
#include "dashboard/access/api_auth.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/csrf_middleware.hpp"
#include "dashboard/access/route_names.hpp"
#include "dashboard/web/user_session.hpp"

namespace orv::dashboard::access {

using web::AdminContext;
using web::APIContext;
using web::Context;
using web::Use;

void RegisterAccessControl(Registry& registry) {
  registry.AddMiddleware(kAPIAuthorisationRequired, Use<APIContext>(APIAuthorisationRequired));
  // Needs the session that APIAuthorisationRequired leaves in ctx.Session and answers 401 without
  // one, so a route has to run that step first.
  registry.AddMiddleware(kVerifyRequestOwnership, Use<APIContext>(VerifyRequestOwnership));
  registry.AddMiddleware(kAdminAuthRequired, Use<AdminContext>(AdminAuthRequired));
  registry.AddMiddleware(kCSRFMiddleware, Use<Context>(CSRFMiddleware));
  registry.AddMiddleware(kCSRFAPIMiddleware, Use<APIContext>(CSRFAPIMiddleware));
  registry.SetRouterWrapper(AuditHandler);
}

}  // namespace orv::dashboard::access
