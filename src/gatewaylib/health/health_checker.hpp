#pragma once
// Per-API health counters: rolling windows in the store of throttled requests, quota
// violations, key failures and requests (with each request's time), and the rates and the
// average latency computed from them.
//
//   DefaultHealthChecker health("api1");
//   health.Init(store);                                  // only with health checks enabled
//   health.StoreCounterVal(kRequest, "120");             // written by a background task
//   auto values = health.ApiHealthValues();              // reads add no samples
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/storage/handler.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::health {

using HealthPrefix = std::string_view;
inline constexpr HealthPrefix kThrottle = "Throttle";
inline constexpr HealthPrefix kQuotaViolation = "QuotaViolation";
inline constexpr HealthPrefix kKeyFailure = "KeyFailure";
inline constexpr HealthPrefix kRequest = "Request";

struct HealthCheckValues {
  double ThrottledRequestsPS = 0;
  double QuotaViolationsPS = 0;
  double KeyFailuresPS = 0;
  double AvgUpstreamLatency = 0;
  double AvgRequestsPS = 0;
};
ORV_RECORD(HealthCheckValues, (ThrottledRequestsPS, "throttle_reqests_per_second"),
           (QuotaViolationsPS, "quota_violations_per_second"),
           (KeyFailuresPS, "key_failures_per_second"),
           (AvgUpstreamLatency, "average_upstream_latency"),
           (AvgRequestsPS, "average_requests_per_second"));

class HealthChecker {
 public:
  virtual ~HealthChecker() = default;
  virtual Result<HealthCheckValues> ApiHealthValues() = 0;
  virtual void Init(std::shared_ptr<storage::Handler> store) = 0;
  virtual void StoreCounterVal(HealthPrefix kind, const std::string& value) = 0;
};

class DefaultHealthChecker : public HealthChecker {
 public:
  explicit DefaultHealthChecker(std::string api_id) : api_id_(std::move(api_id)) {}

  // Keeps the store only while "health_check"."enable_health_checks" is on.
  void Init(std::shared_ptr<storage::Handler> store) override;
  // The window key: the API id, ".", the kind.
  std::string CreateKeyName(HealthPrefix kind) const;
  // Records one sample ("-1": a sample without value) from a background task.
  void StoreCounterVal(HealthPrefix kind, const std::string& value) override;
  // Each rate is (members in its window - 1) / window seconds; the average latency is the sum
  // of the members' times over all members of the request window, timed or not. Reading adds
  // no samples to the windows.
  Result<HealthCheckValues> ApiHealthValues() override;

  // Waits until every sample started so far is written (tests, orderly shutdown).
  static void WaitForSampleWrites();

 private:
  double Rate(HealthPrefix kind, std::int64_t window) const;

  std::string api_id_;
  std::shared_ptr<storage::Handler> store_;
};

}  // namespace orv::gatewaylib::health
