#pragma once
// The admin API's generation of an organisation's portal definitions.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::apis::api {

using web::AdminContext;

// POST /admin/organisations/:organisationId/generate-portals, with the request value "domain".
void GeneratePortalasAPIsForOrg(AdminContext& ctx);

}  // namespace orv::dashboard::apis::api
