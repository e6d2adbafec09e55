/*
 * Adds the admin and CSRF middleware to a Registry by name, each wrapped by Use for the context
 * type it is given, and sets AuditHandler as the router wrapper.
 */
#include "dashboard/web/access_registration.hpp"

#include "dashboard/web/admin_auth.hpp"
#include "dashboard/web/audit_log.hpp"
#include "dashboard/web/csrf_middleware.hpp"

namespace orv::dashboard::web {

void RegisterAccessControl(Registry& registry) {
  registry.AddMiddleware("AdminAuthRequired", Use<AdminContext>(AdminAuthRequired));
  registry.AddMiddleware("CSRFMiddleware", Use<Context>(CSRFMiddleware));
  registry.AddMiddleware("CSRFAPIMiddleware", Use<APIContext>(CSRFAPIMiddleware));
  registry.SetRouterWrapper(AuditHandler);
}

}  // namespace orv::dashboard::web
