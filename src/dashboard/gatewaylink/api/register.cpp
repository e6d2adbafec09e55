/*
 * Binds the route names of this folder to the functions behind them. Handlers for dashboard users
 * take an APIContext, while the guards and handlers for gateway nodes take an OrvClientContext, so
 * an entry's context type must match its function's parameter.
 */
#include "dashboard/gatewaylink/api/handlers.hpp"

#include "dashboard/gatewaylink/api/node_api.hpp"
#include "dashboard/gatewaylink/api/route_names.hpp"

namespace orv::dashboard::gatewaylink::api {

void RegisterHandlers(web::Registry& registry) {
  registry.AddHandler<web::APIContext>(kGetNotifications, GetNotifications);
  registry.AddHandler<web::APIContext>(kGetNodes, GetNodes);
  registry.AddHandler<web::APIContext>(kGetNodeConfSchema, GetNodeConfSchema);
  registry.AddHandler<web::APIContext>(kGetNodeDetail, GetNodeDetail);
  registry.AddHandler<web::APIContext>(kSetNodeDetail, SetNodeDetail);

  // Registering a guard only makes it available by name; a route is guarded when its table entry
  // names it. Use adapts the typed function to the registry's middleware form.
  registry.AddMiddleware(kValidOrvIDRequired, web::Use<OrvClientContext>(ValidOrvIDRequired));
  registry.AddMiddleware(kValidOrvIDTokenRequired,
                         web::Use<OrvClientContext>(ValidOrvIDTokenRequired));
  registry.AddHandler<OrvClientContext>(kRegisterNode, RegisterNode);
  registry.AddHandler<OrvClientContext>(kPing, Ping);
  registry.AddHandler<OrvClientContext>(kDeRegisterNode, DeRegisterNode);
  registry.AddHandler<OrvClientContext>(kGetLiveAPIs, GetLiveAPIs);
  registry.AddHandler<OrvClientContext>(kGetLivePolicies, GetLivePolicies);
  registry.AddHandler<OrvClientContext>(kKeyQuotaNotification, KeyQuotaNotification);
}

}  // namespace orv::dashboard::gatewaylink::api
