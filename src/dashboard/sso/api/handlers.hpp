#pragma once
// The single sign-on handlers' registration.
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::sso::api {

// Registers every handler of this folder (the nonce on the management and admin APIs, the page
// that turns it into a session, the identity broker's profile API and sign-in routes) under its
// route-table name.
void RegisterHandlers(web::Registry& registry);

}  // namespace orv::dashboard::sso::api
