/*
 * Answers two requests about a single API: its health figures and the clearing of its cache. The
 * health request passes its checks in order, from the node's setting to the parameter to the API
 * itself, before any figures are gathered. Cache clearing builds a glob pattern from the API's ID
 * and deletes the keys that match.
 */
#include "gatewaylib/controlapi/health.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/controlapi/key_create.hpp"
#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/health/health_checker.hpp"
#include "gatewaylib/request/real_ip.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

// Puts a backslash before each glob character so that it matches itself: "a-b*" becomes "a\-b\*".
// Unescaped, an ID containing "*" could match the cache entries of other APIs.
std::string EscapeGlob(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '^' || c == '-') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

// For the ID "a1" the pattern is "cache-a1a1*".
std::string CachePattern(const std::string& api_id) {
  std::string id = EscapeGlob(api_id);
  return "cache-" + id + id + "*";
}

void HealthCheckhandler(const NodeServices& services, platform::http::Request& request,
                        platform::http::Response& response) {
  if (!config::Global()->HealthCheck.EnableHealthChecks) {
    return DoJSONWrite(response, ErrorAnswer(400, "Health checks are not enabled for this node"));
  }
  std::string api_id = request.Query("api_id");
  if (api_id.empty()) return DoJSONWrite(response, ErrorAnswer(400, "missing api_id parameter"));
  if (!services.ApiSpec(api_id)) return DoJSONWrite(response, ErrorAnswer(404, "API ID not found"));
  health::DefaultHealthChecker checker(api_id);
  checker.Init(services.health);
  auto values = checker.ApiHealthValues();
  if (!values) return DoJSONWrite(response, ErrorAnswer(500, values.error().message));
  DoJSONWrite(response, Reply(200, *values));
}

void InvalidateCacheHandler(const NodeServices& services, platform::http::Request& request,
                            platform::http::Response& response) {
  std::string api_id(request.Param("apiID"));
  // The API need not be loaded for its cache to be cleared; an unknown ID is not an error here.
  if (!services.cache->DeleteScanMatch(CachePattern(api_id))) {
    // Looked up for the log entry alone, and may be null, in which case the organisation is logged
    // as empty.
    auto api = services.ApiSpec(api_id);
    ApiLog()
        .WithField("api_id", api_id)
        .WithField("status", "fail")
        .WithField("err", "scan/delete failed")
        .WithField("org_id", api ? api->OrgID : std::string())
        .WithField("user_id", "system")
        .WithField("user_ip", request::RequestIPHops(request))
        .WithField("path", "--")
        .WithField("server_name", "system")
        .Error("Failed to delete cache: scan/delete failed");
    return DoJSONWrite(response, ErrorAnswer(500, "Cache invalidation failed"));
  }
  DoJSONWrite(response, OkAnswer("cache invalidated"));
}

}  // namespace orv::gatewaylib::controlapi
