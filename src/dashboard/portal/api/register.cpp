// The one registration of the portal handlers.
#include "dashboard/portal/api/handlers.hpp"
#include "dashboard/portal/api/route_names.hpp"

namespace orv::dashboard::portal::api {

void RegisterHandlers(web::Registry& registry) {
  // The portal's management and admin API.

  // The portal's own pages and guards.
  (void)registry;
}

}  // namespace orv::dashboard::portal::api
