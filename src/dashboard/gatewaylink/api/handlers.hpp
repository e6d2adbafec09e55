#pragma once
// The gateway link's HTTP handlers.
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::gatewaylink::api {

// GET /api/notifications: the signed-in user's notice stream (server-sent events) for as long
// as the browser stays.
void GetNotifications(web::APIContext& ctx);

// Registers every handler above under its route-table name.
void RegisterHandlers(web::Registry& registry);

}  // namespace orv::dashboard::gatewaylink::api
