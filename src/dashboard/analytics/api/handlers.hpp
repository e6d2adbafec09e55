#pragma once
// The analytics, uptime and request-log endpoints of the management API, and the public
// "my activity" endpoint of the portal.
#include <string_view>
#include <vector>

#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::analytics::api {

using web::APIContext;

// One of the endpoints that only add filters and group-by switches to the base query: its
// handler name, the handler, and its I/O-thread check (null for answers never kept).
struct SimpleEndpoint {
  std::string_view name;
  web::HandlerOf<APIContext> serve;
  web::IoThreadCheck kept_answer;
};
std::vector<SimpleEndpoint> SimpleEndpoints();

// Traffic and errors of the APIs or endpoints listed in the request body
void GetAverageUsageForMultipleAPIS(APIContext& ctx);
void GetUsageForMultipleAPIs(APIContext& ctx);
void GetAggregatedErrorsByCategory(APIContext& ctx);
void GetNonAggregatedErrorsByCategory(APIContext& ctx);
void GetAggregatedEndpointUsage(APIContext& ctx);
void GetNonAggregatedEndpointUsage(APIContext& ctx);
// Developers and OAuth clients
void GetActivityByDeveloper(APIContext& ctx);
void GetOAuthClientIDUSage(APIContext& ctx);
void GetMyActivityByKeyDetail(APIContext& ctx);
// Request log
void GetLogData(APIContext& ctx);

// Registers every handler of this folder under its route-table name.
void RegisterHandlers(web::Registry& registry);

}  // namespace orv::dashboard::analytics::api
