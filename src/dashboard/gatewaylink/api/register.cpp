#include "dashboard/gatewaylink/api/handlers.hpp"
#include "dashboard/gatewaylink/api/node_api.hpp"

namespace orv::dashboard::gatewaylink::api {

void RegisterHandlers(web::Registry& registry) {
  registry.AddHandler<web::APIContext>("GetNotifications", GetNotifications);
  registry.AddHandler<web::APIContext>("GetNodes", GetNodes);
  registry.AddHandler<web::APIContext>("GetNodeConfSchema", GetNodeConfSchema);
  registry.AddHandler<web::APIContext>("GetNodeDetail", GetNodeDetail);
  registry.AddHandler<web::APIContext>("SetNodeDetail", SetNodeDetail);

  registry.AddMiddleware("ValidOrvIDRequired", web::Use<OrvClientContext>(ValidOrvIDRequired));
  registry.AddMiddleware("ValidOrvIDTokenRequired",
                         web::Use<OrvClientContext>(ValidOrvIDTokenRequired));
  registry.AddHandler<OrvClientContext>("RegisterNode", RegisterNode);
  registry.AddHandler<OrvClientContext>("Ping", Ping);
  registry.AddHandler<OrvClientContext>("DeRegisterNode", DeRegisterNode);
  registry.AddHandler<OrvClientContext>("GetLiveAPIs", GetLiveAPIs);
  registry.AddHandler<OrvClientContext>("GetLivePolicies", GetLivePolicies);
  registry.AddHandler<OrvClientContext>("KeyQuotaNotification", KeyQuotaNotification);
}

}  // namespace orv::dashboard::gatewaylink::api
