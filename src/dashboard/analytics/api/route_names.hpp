/*
 * Holds the strings that tie a route to its handler. A name is bound in one of two places: the
 * table in simple_handlers.cpp, or the handler list in register.cpp. A new constant needs an entry
 * in one of them before a route can use it.
 */
#pragma once
// The names under which this folder registers its route handlers: the route tables
// name them with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::analytics::api {

// Handlers.
inline constexpr std::string_view kGetAverageUsage = "GetAverageUsage";
inline constexpr std::string_view kGetAverageUsagePerAPI = "GetAverageUsagePerAPI";
// Bound in register.cpp to a function of its own, unlike the two names above, which are rows of
// the simple table.
inline constexpr std::string_view kGetAverageUsageForMultipleAPIS =
    "GetAverageUsageForMultipleAPIS";
inline constexpr std::string_view kGetUsageForMultipleAPIs = "GetUsageForMultipleAPIs";
inline constexpr std::string_view kGetOverallErrorCount = "GetOverallErrorCount";
inline constexpr std::string_view kGetErrorsByCategory = "GetErrorsByCategory";
inline constexpr std::string_view kGetAggregatedErrorsByCategory = "GetAggregatedErrorsByCategory";
inline constexpr std::string_view kGetNonAggregatedErrorsByCategory =
    "GetNonAggregatedErrorsByCategory";
// Reads the endpoint from the form's "endpoint_key" and adds the error filter and grouping that
// kGetEndpointDetail leaves out.
inline constexpr std::string_view kGetEndpointErrors = "GetEndpointErrors";
inline constexpr std::string_view kGetEndpointDetail = "GetEndpointDetail";
inline constexpr std::string_view kGetEndpointUsage = "GetEndpointUsage";
inline constexpr std::string_view kGetAggregatedEndpointUsage = "GetAggregatedEndpointUsage";
inline constexpr std::string_view kGetNonAggregatedEndpointUsage = "GetNonAggregatedEndpointUsage";
inline constexpr std::string_view kGetOverallActivityByKey = "GetOverallActivityByKey";
inline constexpr std::string_view kActivitySearchByKey = "ActivitySearchByKey";
inline constexpr std::string_view kGetActivityByKeyDetail = "GetActivityByKeyDetail";
inline constexpr std::string_view kGetErrorsByKey = "GetErrorsByKey";
inline constexpr std::string_view kGetEndpointByKey = "GetEndpointByKey";
// Takes several keys in one path value, split at commas.
inline constexpr std::string_view kGetActivityByKeys = "GetActivityByKeys";
inline constexpr std::string_view kGetActivityByDeveloper = "GetActivityByDeveloper";
// The string follows the constant's capitals, "USage" included; names are matched as text, so keep
// both alike.
inline constexpr std::string_view kGetOAuthClientIDUSage = "GetOAuthClientIDUSage";
inline constexpr std::string_view kGetEndpointsByOauthID = "GetEndpointsByOauthID";
inline constexpr std::string_view kGetMyActivityByKeyDetail = "GetMyActivityByKeyDetail";
inline constexpr std::string_view kGetGroupTrafficByCountry = "GetGroupTrafficByCountry";
inline constexpr std::string_view kGetTrafficForCountry = "GetTrafficForCountry";
inline constexpr std::string_view kGetErrorsForCountryDetail = "GetErrorsForCountryDetail";
// The uptime names start here; their endpoints get no I/O-thread check.
inline constexpr std::string_view kGetOveralUptimeData = "GetOveralUptimeData";
inline constexpr std::string_view kGetUptimeErrorByCategory = "GetUptimeErrorByCategory";
inline constexpr std::string_view kGetUptimeGroupedByTarget = "GetUptimeGroupedByTarget";
// A "url" that does not decode is answered with 500 here, but with 400 for
// kGetUptimeErrorsForTarget.
inline constexpr std::string_view kGetUptimeForTarget = "GetUptimeForTarget";
inline constexpr std::string_view kGetUptimeErrorsForTarget = "GetUptimeErrorsForTarget";
inline constexpr std::string_view kGetLogData = "GetLogData";

}  // namespace orv::dashboard::analytics::api
