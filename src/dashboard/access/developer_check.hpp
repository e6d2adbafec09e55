#pragma once
// POST /api/portal/developers/verify_credentials: whether an e-mail address and password
// belong to an active portal developer of the caller's organisation. It passes through the
// same failed sign-in throttle, with the same counters, as the dashboard's sign-in form.
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::access {

using web::APIContext;
using web::Registry;

// Answers 200 "OK" or 401 "Unauthorized" as plain text; 400 for a body that is no JSON
// object of texts; 403 with the throttle's message while the user name or the address is
// over its limit.
void VerifyDeveloperCredentials(APIContext& ctx);

void RegisterDeveloperCheck(Registry& registry);

}  // namespace orv::dashboard::access
