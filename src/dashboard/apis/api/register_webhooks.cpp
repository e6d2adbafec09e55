#include "dashboard/apis/api/webhook_handlers.hpp"

namespace orv::dashboard::apis::api {

void RegisterWebhookHandlers(web::Registry& registry) {
  registry.AddHandler<APIContext>("GetWebhookList", GetWebhookList);
  registry.AddHandler<APIContext>("GetWebhookDetail", GetWebhookDetail);
  registry.AddHandler<APIContext>("CreateWebhook", CreateWebhook);
  registry.AddHandler<APIContext>("UpdateWebhook", UpdateWebhook);
  registry.AddHandler<APIContext>("DeleteWebhook", DeleteWebhook);
}

}  // namespace orv::dashboard::apis::api
