// The endpoints that add a few filters and group-by switches to the base query and hand
// over to the shared answer.
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/analytics/api/request_handling.hpp"

namespace orv::dashboard::analytics::api {
namespace {

// The decoded value, or the 400 answer and nullopt.
std::optional<std::string> DecodedOr400(APIContext& ctx, std::string_view text,
                                        std::string_view message) {
  auto value = Decoded(text);
  if (!value) ctx.HandleError(message, 400);
  return value;
}

constexpr std::string_view kEndpointNotDecoded = "Endpoint could not be decoded";
constexpr std::string_view kKeyNotDecoded = "Key could not be decoded";
constexpr std::string_view kCountryNotDecoded = "Country Code could not be decoded";

}  // namespace

void GetAverageUsage(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  if (q.Start.Day == q.End.Day && q.Start.Month == q.End.Month && q.Start.Year == q.End.Year &&
      q.Resolution == "hour") {
    q.End.Hour = 23;
  }
  handleAnalyticsData(ctx, q);
}

void GetAverageUsagePerAPI(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Group.APIID = true;
  handleAnalyticsData(ctx, q);
}

void GetOverallErrorCount(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Match.Errors = true;
  handleAnalyticsData(ctx, q);
}

void GetErrorsByCategory(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Group.Errors = true;
  handleAnalyticsData(ctx, q);
}

void GetEndpointErrors(APIContext& ctx) {
  auto path = DecodedOr400(ctx, ctx.Request().FormValue("endpoint_key"), kEndpointNotDecoded);
  if (!path) return;
  Query q = getBaseQuery(ctx);
  q.Match.Path = *path;
  q.Match.Errors = true;
  q.Group.Errors = true;
  if (!LimitToOwnedApis(ctx, q)) return;
  handleAnalyticsData(ctx, q);
}

void GetEndpointDetail(APIContext& ctx) {
  auto path = DecodedOr400(ctx, ctx.Request().FormValue("endpoint_key"), kEndpointNotDecoded);
  if (!path) return;
  Query q = getBaseQuery(ctx);
  q.Match.Path = *path;
  if (!LimitToOwnedApis(ctx, q)) return;
  handleAnalyticsData(ctx, q);
}

void GetEndpointUsage(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Group.Path = true;
  if (!LimitToOwnedApis(ctx, q)) return;
  handleAnalyticsData(ctx, q);
}

void GetOverallActivityByKey(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Group.Key = true;
  handleAnalyticsData(ctx, q);
}

void ActivitySearchByKey(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Match.In = ctx.Request().FormValue("q");
  q.Group.Key = true;
  handleAnalyticsData(ctx, q);
}

void GetActivityByKeyDetail(APIContext& ctx) {
  auto key = DecodedOr400(ctx, ctx.Param("keyId"), kKeyNotDecoded);
  if (!key) return;
  Query q = getBaseQuery(ctx);
  q.Match.Key = *key;
  handleAnalyticsData(ctx, q);
}

void GetErrorsByKey(APIContext& ctx) {
  auto key = DecodedOr400(ctx, ctx.Param("keyId"), kKeyNotDecoded);
  if (!key) return;
  Query q = getBaseQuery(ctx);
  q.Match.Key = *key;
  q.Match.Errors = true;
  q.Group.Errors = true;
  handleAnalyticsData(ctx, q);
}

void GetEndpointByKey(APIContext& ctx) {
  auto key = DecodedOr400(ctx, ctx.Param("keyId"), kKeyNotDecoded);
  if (!key) return;
  Query q = getBaseQuery(ctx);
  q.Match.Key = *key;
  q.Group.Path = true;
  q.Group.APIID = true;
  handleAnalyticsData(ctx, q);
}

void GetActivityByKeys(APIContext& ctx) {
  auto keys = DecodedOr400(ctx, ctx.Param("keys"), kKeyNotDecoded);
  if (!keys) return;
  Query q = getBaseQuery(ctx);
  std::string_view rest = *keys;
  while (true) {
    auto comma = rest.find(',');
    q.Match.Keys.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  handleAnalyticsData(ctx, q);
}

void GetEndpointsByOauthID(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Match.OAuthId = std::string(ctx.Param("oauthid"));
  q.Group.Path = true;
  q.Group.APIID = true;
  handleAnalyticsData(ctx, q);
}

void GetGroupTrafficByCountry(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Group.Country = true;
  handleAnalyticsData(ctx, q);
}

void GetTrafficForCountry(APIContext& ctx) {
  auto code = DecodedOr400(ctx, ctx.Param("countryCode"), kCountryNotDecoded);
  if (!code) return;
  Query q = getBaseQuery(ctx);
  q.Match.Country = *code;
  handleAnalyticsData(ctx, q);
}

void GetErrorsForCountryDetail(APIContext& ctx) {
  auto code = DecodedOr400(ctx, ctx.Param("countryCode"), kCountryNotDecoded);
  if (!code) return;
  Query q = getBaseQuery(ctx);
  q.Match.Country = *code;
  q.Match.Errors = true;
  q.Group.Errors = true;
  handleAnalyticsData(ctx, q);
}

void GetOveralUptimeData(APIContext& ctx) { handleUptimeData(ctx, getBaseQuery(ctx)); }

void GetUptimeErrorByCategory(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Match.Errors = true;
  q.Group.Errors = true;
  handleUptimeData(ctx, q);
}

void GetUptimeGroupedByTarget(APIContext& ctx) {
  Query q = getBaseQuery(ctx);
  q.Group.URL = true;
  handleUptimeData(ctx, q);
}

void GetUptimeForTarget(APIContext& ctx) {
  auto url = Decoded(ctx.Request().FormValue("url"));
  if (!url) return ctx.HandleError("Failed to decode URL", 500);
  Query q = getBaseQuery(ctx);
  q.Match.URL = *url;
  handleUptimeData(ctx, q);
}

void GetUptimeErrorsForTarget(APIContext& ctx) {
  auto url = DecodedOr400(ctx, ctx.Request().FormValue("url"), kEndpointNotDecoded);
  if (!url) return;
  Query q = getBaseQuery(ctx);
  q.Match.URL = *url;
  q.Match.Errors = true;
  q.Group.Errors = true;
  handleUptimeData(ctx, q);
}

}  // namespace orv::dashboard::analytics::api
