/*
 * Fills the registry in two passes: first the table-driven endpoints that SimpleEndpoints builds,
 * then the handlers that are functions of their own. Both passes use the name constants of
 * route_names.hpp, and each handler is added for an APIContext.
 */
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/analytics/api/route_names.hpp"

namespace orv::dashboard::analytics::api {

void RegisterHandlers(web::Registry& registry) {
  // Taken by non-const reference because the callables are moved out of each endpoint.
  for (auto& endpoint : SimpleEndpoints()) {
    registry.AddHandler<APIContext>(endpoint.name, std::move(endpoint.serve));
    // Uptime endpoints come with an empty kept_answer, so no check is set for them.
    if (endpoint.kept_answer)
      registry.SetIoThreadCheck(endpoint.name, std::move(endpoint.kept_answer));
  }
  const std::pair<std::string_view, void (*)(APIContext&)> handlers[] = {
      {kGetAverageUsageForMultipleAPIS, GetAverageUsageForMultipleAPIS},
      {kGetUsageForMultipleAPIs, GetUsageForMultipleAPIs},
      {kGetAggregatedErrorsByCategory, GetAggregatedErrorsByCategory},
      {kGetNonAggregatedErrorsByCategory, GetNonAggregatedErrorsByCategory},
      {kGetAggregatedEndpointUsage, GetAggregatedEndpointUsage},
      {kGetNonAggregatedEndpointUsage, GetNonAggregatedEndpointUsage},
      {kGetActivityByDeveloper, GetActivityByDeveloper},
      {kGetOAuthClientIDUSage, GetOAuthClientIDUSage},
      {kGetMyActivityByKeyDetail, GetMyActivityByKeyDetail},
      {kGetLogData, GetLogData},
  };
  for (const auto& [name, handler] : handlers) registry.AddHandler<APIContext>(name, handler);
}

}  // namespace orv::dashboard::analytics::api
