#pragma once
// The portal handlers' registration.
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::portal::api {

// Registers every handler of this folder (the portal's pages and guards, its management and
// admin API) under its route-table name.
void RegisterHandlers(web::Registry& registry);

}  // namespace orv::dashboard::portal::api
