#include "dashboard/startup/registrations.hpp"

#include "dashboard/users/api/handlers.hpp"
#include "dashboard/web/access_registration.hpp"
#include "dashboard/web/page_registration.hpp"

namespace orv::dashboard::startup {

void RegisterRouteImplementations(web::Registry& registry) {
  // Each subsystem adds its handlers and middleware here as it is built (session
  // authentication and CSRF, the pages, the node API, the management and admin APIs, the
  // portal, the audit wrapper). Routes whose handler or guard is missing stay unmounted.
  web::RegisterAccessControl(registry);
  web::RegisterPages(registry);
  users::api::RegisterHandlers(registry);
}

}  // namespace orv::dashboard::startup
