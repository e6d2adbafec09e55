#include "dashboard/analytics/api/handlers.hpp"

namespace orv::dashboard::analytics::api {

void RegisterHandlers(web::Registry& registry) {
  const std::pair<const char*, void (*)(APIContext&)> handlers[] = {
      {"GetAverageUsage", GetAverageUsage},
      {"GetAverageUsagePerAPI", GetAverageUsagePerAPI},
      {"GetAverageUsageForMultipleAPIS", GetAverageUsageForMultipleAPIS},
      {"GetUsageForMultipleAPIs", GetUsageForMultipleAPIs},
      {"GetOverallErrorCount", GetOverallErrorCount},
      {"GetErrorsByCategory", GetErrorsByCategory},
      {"GetAggregatedErrorsByCategory", GetAggregatedErrorsByCategory},
      {"GetNonAggregatedErrorsByCategory", GetNonAggregatedErrorsByCategory},
      {"GetEndpointErrors", GetEndpointErrors},
      {"GetEndpointDetail", GetEndpointDetail},
      {"GetEndpointUsage", GetEndpointUsage},
      {"GetAggregatedEndpointUsage", GetAggregatedEndpointUsage},
      {"GetNonAggregatedEndpointUsage", GetNonAggregatedEndpointUsage},
      {"GetOverallActivityByKey", GetOverallActivityByKey},
      {"ActivitySearchByKey", ActivitySearchByKey},
      {"GetActivityByKeyDetail", GetActivityByKeyDetail},
      {"GetErrorsByKey", GetErrorsByKey},
      {"GetEndpointByKey", GetEndpointByKey},
      {"GetActivityByKeys", GetActivityByKeys},
      {"GetActivityByDeveloper", GetActivityByDeveloper},
      {"GetOAuthClientIDUSage", GetOAuthClientIDUSage},
      {"GetEndpointsByOauthID", GetEndpointsByOauthID},
      {"GetMyActivityByKeyDetail", GetMyActivityByKeyDetail},
      {"GetGroupTrafficByCountry", GetGroupTrafficByCountry},
      {"GetTrafficForCountry", GetTrafficForCountry},
      {"GetErrorsForCountryDetail", GetErrorsForCountryDetail},
      {"GetOveralUptimeData", GetOveralUptimeData},
      {"GetUptimeErrorByCategory", GetUptimeErrorByCategory},
      {"GetUptimeGroupedByTarget", GetUptimeGroupedByTarget},
      {"GetUptimeForTarget", GetUptimeForTarget},
      {"GetUptimeErrorsForTarget", GetUptimeErrorsForTarget},
      {"GetLogData", GetLogData},
  };
  for (const auto& [name, handler] : handlers) registry.AddHandler<APIContext>(name, handler);
}

}  // namespace orv::dashboard::analytics::api
