#pragma once
// The management API's webhook library (/api/hooks/): an organisation's webhook definitions,
// which its APIs reference for gateway events.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::apis::api {

using web::APIContext;

void GetWebhookList(APIContext& ctx);
void GetWebhookDetail(APIContext& ctx);
void CreateWebhook(APIContext& ctx);
void UpdateWebhook(APIContext& ctx);
void DeleteWebhook(APIContext& ctx);

}  // namespace orv::dashboard::apis::api
