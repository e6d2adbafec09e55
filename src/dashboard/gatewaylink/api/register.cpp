#include "dashboard/gatewaylink/api/handlers.hpp"

namespace orv::dashboard::gatewaylink::api {

void RegisterHandlers(web::Registry& registry) {
  registry.AddHandler<web::APIContext>("GetNotifications", GetNotifications);
}

}  // namespace orv::dashboard::gatewaylink::api
