#pragma once
// The gateway link's HTTP handlers.
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::gatewaylink::api {

// GET /api/notifications: the signed-in user's notice stream (server-sent events) for as long
// as the browser stays.
void GetNotifications(web::APIContext& ctx);

// GET /api/system/nodes: the live nodes, a page of them, and how many there are.
void GetNodes(web::APIContext& ctx);
// GET /api/system/node/schema: {"data": the node configuration schema}.
void GetNodeConfSchema(web::APIContext& ctx);
// GET /api/system/node/:id/:hostname: {"data": the configuration the node last reported}.
void GetNodeDetail(web::APIContext& ctx);
// PUT /api/system/node/:id/:hostname: sends the node a new configuration (its secret sections
// removed) and keeps it as the node's; for administrators and users outside any organisation.
void SetNodeDetail(web::APIContext& ctx);

// Registers every handler above under its route-table name.
void RegisterHandlers(web::Registry& registry);

}  // namespace orv::dashboard::gatewaylink::api
