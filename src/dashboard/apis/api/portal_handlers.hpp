#pragma once
// The admin API's generation of an organisation's portal definitions.
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::apis::api {

using web::AdminContext;

// POST /admin/organisations/:organisationId/generate-portals, with the request value "domain".
void GeneratePortalasAPIsForOrg(AdminContext& ctx);

// Registers the handler above under its route-table name.
void RegisterPortalHandlers(web::Registry& registry);

}  // namespace orv::dashboard::apis::api
