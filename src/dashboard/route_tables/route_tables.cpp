// The route tables put together: each router's table from its own file, and the guards the
// route build places on the chains it makes.
#include "dashboard/route_tables/route_tables.hpp"

#include "dashboard/access/route_names.hpp"
#include "dashboard/portal/api/route_names.hpp"
#include "dashboard/route_tables/routers.hpp"
#include "dashboard/web/route_names.hpp"

namespace orv::dashboard::route_tables {

const web::RouteTables& DashboardRouteTables() {
  static const web::RouteTables tables = {
      .api = ManagementApiRoutes(),
      .admin = AdminApiRoutes(),
      .pages = PageRoutes(),
      .node = NodeApiRoutes(),
      .sso = SsoBrokerRoutes(),
      .portal = PortalRoutes(),
      .portal_chain = PortalChain(),
      .member_chain = MemberChain(),
      .guards =
          {
              .api_auth = access::kAPIAuthorisationRequired,
              .api_ownership = access::kVerifyRequestOwnership,
              .api_csrf = access::kCSRFAPIMiddleware,
              .api_timing = web::kInstrumentationMW,
              .admin_auth = access::kAdminAuthRequired,
              .csrf = access::kCSRFMiddleware,
              .portal_forms = portal::api::kPortalNoAuthorisationChecker,
              .portal_catalogue = portal::api::kPortalCatalogueLoginOnlyMiddleware,
              .portal_oauth_clients = portal::api::kPortalAuthorisationChecker,
          },
  };
  return tables;
}

}  // namespace orv::dashboard::route_tables
