/*
 * Binds the five webhook handlers, for listing, reading, creating, updating and deleting, to their
 * route names in the given registry, each taking the management API's context.
 */
#include "dashboard/apis/api/webhook_handlers.hpp"

#include "dashboard/apis/api/route_names.hpp"

namespace orv::dashboard::apis::api {

void RegisterWebhookHandlers(web::Registry& registry) {
  registry.AddHandler<APIContext>(kGetWebhookList, GetWebhookList);
  registry.AddHandler<APIContext>(kGetWebhookDetail, GetWebhookDetail);
  registry.AddHandler<APIContext>(kCreateWebhook, CreateWebhook);
  registry.AddHandler<APIContext>(kUpdateWebhook, UpdateWebhook);
  registry.AddHandler<APIContext>(kDeleteWebhook, DeleteWebhook);
}

}  // namespace orv::dashboard::apis::api
