#pragma once
// The per-API health figures ("/health?api_id=") and cache invalidation ("/cache/{apiID}").
#include <string>

#include "gatewaylib/controlapi/services.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

void HealthCheckhandler(const NodeServices& services, platform::http::Request& request,
                        platform::http::Response& response);
void InvalidateCacheHandler(const NodeServices& services, platform::http::Request& request,
                            platform::http::Response& response);

// The glob pattern of an API's cache entries: "cache-" + id + id + "*", with the glob
// characters of the id escaped.
std::string CachePattern(const std::string& api_id);

}  // namespace orv::gatewaylib::controlapi
