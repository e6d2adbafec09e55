#pragma once
// Hands the access-control steps to the route build: authentication of management-API and
// admin-API callers, ownership and CSRF checks, and the audit wrapper around every router.
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::access {

using web::Registry;

void RegisterAccessControl(Registry& registry);

}  // namespace orv::dashboard::access
