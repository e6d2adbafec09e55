/*
 * Publishes component health results as an immutable shared map and answers liveness requests from
 * it. SetHealthCheckInfo swaps in a new map under a mutex, and GetHealthCheckInfo hands out the
 * current pointer under the same mutex. The handler then reads that map without the lock, because
 * a later publish replaces the pointer and leaves the old map untouched.
 */
#include "gatewaylib/controlapi/liveness.hpp"

#include <mutex>

#include "gatewaylib/controlapi/reply.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

std::mutex& HealthCheckLock() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const HealthCheckInfo>& CurrentInfo() {
  static std::shared_ptr<const HealthCheckInfo> info = std::make_shared<const HealthCheckInfo>();
  return info;
}

}  // namespace

std::shared_ptr<const HealthCheckInfo> GetHealthCheckInfo() {
  std::lock_guard lock(HealthCheckLock());
  return CurrentInfo();
}

void SetHealthCheckInfo(HealthCheckInfo info) {
  auto published = std::make_shared<const HealthCheckInfo>(std::move(info));
  std::lock_guard lock(HealthCheckLock());
  CurrentInfo() = std::move(published);
}

void LiveCheckHandler(platform::http::Request& request, platform::http::Response& response) {
  if (request.method != "GET") {
    return DoJSONWrite(response, ErrorAnswer(405, "Method Not Allowed"));
  }
  auto info = GetHealthCheckInfo();
  HealthCheckResponse reply{.Status = std::string(kHealthPass),
                            .Version = "v3.0.1",
                            .Description = "Orv GW",
                            .Details = *info};
  std::size_t failed = 0;
  for (const auto& [name, item] : *info) failed += item.Status == kHealthFail ? 1 : 0;
  // One failure among two components gives "warn", two of two give "fail". An empty map has failed
  // at 0 and keeps "pass", so it never reaches the comparison with size 0.
  if (failed > 0) {
    reply.Status = std::string(failed == info->size() ? kHealthFail : kHealthWarn);
  }
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(200);
  response.Write(record::ToJson(reply) + "\n");
}

}  // namespace orv::gatewaylib::controlapi
