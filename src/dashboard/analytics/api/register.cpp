#include "dashboard/analytics/api/handlers.hpp"

namespace orv::dashboard::analytics::api {

void RegisterHandlers(web::Registry& registry) {
  RegisterSimpleHandlers(registry);
  const std::pair<const char*, void (*)(APIContext&)> handlers[] = {
      {"GetAverageUsageForMultipleAPIS", GetAverageUsageForMultipleAPIS},
      {"GetUsageForMultipleAPIs", GetUsageForMultipleAPIs},
      {"GetAggregatedErrorsByCategory", GetAggregatedErrorsByCategory},
      {"GetNonAggregatedErrorsByCategory", GetNonAggregatedErrorsByCategory},
      {"GetAggregatedEndpointUsage", GetAggregatedEndpointUsage},
      {"GetNonAggregatedEndpointUsage", GetNonAggregatedEndpointUsage},
      {"GetActivityByDeveloper", GetActivityByDeveloper},
      {"GetOAuthClientIDUSage", GetOAuthClientIDUSage},
      {"GetMyActivityByKeyDetail", GetMyActivityByKeyDetail},
      {"GetLogData", GetLogData},
  };
  for (const auto& [name, handler] : handlers) registry.AddHandler<APIContext>(name, handler);
}

}  // namespace orv::dashboard::analytics::api
