#pragma once
// The analytics, uptime and request-log endpoints of the management API, and the public
// "my activity" endpoint of the portal.
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::analytics::api {

using web::APIContext;

// Traffic
void GetAverageUsage(APIContext& ctx);
void GetAverageUsagePerAPI(APIContext& ctx);
void GetAverageUsageForMultipleAPIS(APIContext& ctx);
void GetUsageForMultipleAPIs(APIContext& ctx);
// Errors
void GetOverallErrorCount(APIContext& ctx);
void GetErrorsByCategory(APIContext& ctx);
void GetAggregatedErrorsByCategory(APIContext& ctx);
void GetNonAggregatedErrorsByCategory(APIContext& ctx);
void GetEndpointErrors(APIContext& ctx);
// Endpoints
void GetEndpointDetail(APIContext& ctx);
void GetEndpointUsage(APIContext& ctx);
void GetAggregatedEndpointUsage(APIContext& ctx);
void GetNonAggregatedEndpointUsage(APIContext& ctx);
// Keys, developers, OAuth clients
void GetOverallActivityByKey(APIContext& ctx);
void ActivitySearchByKey(APIContext& ctx);
void GetActivityByKeyDetail(APIContext& ctx);
void GetErrorsByKey(APIContext& ctx);
void GetEndpointByKey(APIContext& ctx);
void GetActivityByKeys(APIContext& ctx);
void GetActivityByDeveloper(APIContext& ctx);
void GetOAuthClientIDUSage(APIContext& ctx);
void GetEndpointsByOauthID(APIContext& ctx);
void GetMyActivityByKeyDetail(APIContext& ctx);
// Countries
void GetGroupTrafficByCountry(APIContext& ctx);
void GetTrafficForCountry(APIContext& ctx);
void GetErrorsForCountryDetail(APIContext& ctx);
// Uptime
void GetOveralUptimeData(APIContext& ctx);
void GetUptimeErrorByCategory(APIContext& ctx);
void GetUptimeGroupedByTarget(APIContext& ctx);
void GetUptimeForTarget(APIContext& ctx);
void GetUptimeErrorsForTarget(APIContext& ctx);
// Request log
void GetLogData(APIContext& ctx);

void RegisterHandlers(web::Registry& registry);

}  // namespace orv::dashboard::analytics::api
