#pragma once
// The management API's webhook library (/api/hooks/): an organisation's webhook definitions,
// which its APIs reference for gateway events.
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::apis::api {

using web::APIContext;

void GetWebhookList(APIContext& ctx);
void GetWebhookDetail(APIContext& ctx);
void CreateWebhook(APIContext& ctx);
void UpdateWebhook(APIContext& ctx);
void DeleteWebhook(APIContext& ctx);

// Registers the handlers above under their route-table names.
void RegisterWebhookHandlers(web::Registry& registry);

}  // namespace orv::dashboard::apis::api
