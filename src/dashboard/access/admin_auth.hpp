#pragma once
// Authentication of admin-API callers by the shared admin secret.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::access {

namespace router = platform::router;
using web::AdminContext;

// The header "admin-auth" must equal admin_secret (compared in constant time); an empty
// admin_secret admits nobody.
void AdminAuthRequired(AdminContext& ctx, const router::Next& next);

}  // namespace orv::dashboard::access
