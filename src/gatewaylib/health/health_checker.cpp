/*
 * Records per-API samples in rolling windows and computes rates and an average latency from them.
 * StoreCounterVal builds the window member on the caller's thread and leaves the store write to a
 * shared pool, while ApiHealthValues reads the windows directly. Init has to supply a store first;
 * without one, samples are ignored and all values read as zero.
 */
#include "gatewaylib/health/health_checker.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include "gatewaylib/config/global.hpp"
#include "lib/executor/delayed_executor.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::health {
namespace {

constexpr std::int64_t kDefaultWindowSeconds = 60;

log::Entry Log() { return log::Get().Base(); }

// Sample writes share two threads; past the queue's bound a sample is dropped rather than
// holding up a request.
lib::DelayedExecutor& SampleWriters() {
  static lib::DelayedExecutor writers(2, 10000);
  return writers;
}

// The configured window; 0 (never set) counts as 60 seconds for writing and reading alike.
std::int64_t WindowSeconds() {
  std::int64_t window = config::Global()->HealthCheck.HealthCheckValueTimeout;
  return window > 0 ? window : kDefaultWindowSeconds;
}

// Cuts towards zero instead of rounding: 1.239 becomes 1.23.
double TruncateToHundredths(double value) { return std::trunc(value * 100) / 100; }

std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void DefaultHealthChecker::Init(std::shared_ptr<storage::Handler> store) {
  // Returning here leaves store_ as it was, normally null, and the null checks in StoreCounterVal
  // and ApiHealthValues then act as the off switch.
  if (!config::Global()->HealthCheck.EnableHealthChecks) return;
  Log().Info("Initializing HealthChecker");
  store_ = std::move(store);
  if (store_) store_->Connect();
}

std::string DefaultHealthChecker::CreateKeyName(HealthPrefix kind) const {
  return api_id_ + "." + std::string(kind);
}

void DefaultHealthChecker::StoreCounterVal(HealthPrefix kind, const std::string& value) {
  if (!store_) return;
  std::string key = CreateKeyName(kind);
  Log().Debug("Adding Healthcheck to: " + key);
  Log().Debug("Val is: " + value);
  std::string member = value;
  if (value != "-1") {
    // The time prefix keeps samples with equal values apart. ApiHealthValues takes the value back
    // from behind the first dot: "120" stored at time 17 is "17.120" and reads as 120.
    member = std::to_string(NowNanos()) + "." + value;
    Log().Debug("Set value to: " + member);
  }
  std::int64_t window = WindowSeconds();
  // The task owns its store pointer, key and member and does not touch this object, so the checker
  // may be destroyed before the write runs.
  SampleWriters().Submit(std::chrono::milliseconds(0),
                         [store = store_, key = std::move(key), member = std::move(member),
                          window] { store->SetRollingWindow(key, window, member, false); });
}

void DefaultHealthChecker::WaitForSampleWrites() { SampleWriters().WaitIdle(); }

// Uses store_ unchecked, so the caller must have tested it. With 11 members in 60 seconds the rate
// is 10 / 60, cut to 0.16; a single member gives 0, and the guard keeps an empty window from
// giving a negative rate.
double DefaultHealthChecker::Rate(HealthPrefix kind, std::int64_t window) const {
  std::string key = CreateKeyName(kind);
  Log().Debug("Searching for: " + key);
  auto hits = store_->GetRollingWindow(key, window, false);
  Log().Debug("Count is: " + std::to_string(hits.count));
  if (hits.count < 1) return 0;
  return TruncateToHundredths(static_cast<double>(hits.count - 1) / static_cast<double>(window));
}

Result<HealthCheckValues> DefaultHealthChecker::ApiHealthValues() {
  HealthCheckValues values;
  if (!store_) return values;
  if (config::Global()->HealthCheck.HealthCheckValueTimeout == 0) {
    Log().Warning("The Health Check sample timeout is set to 0, samples will never be deleted!!!");
  }
  std::int64_t window = WindowSeconds();
  values.ThrottledRequestsPS = Rate(kThrottle, window);
  values.QuotaViolationsPS = Rate(kQuotaViolation, window);
  values.KeyFailuresPS = Rate(kKeyFailure, window);
  values.AvgRequestsPS = Rate(kRequest, window);

  std::string key = CreateKeyName(kRequest);
  Log().Debug("Searching KV for: " + key);
  auto requests = store_->GetRollingWindow(key, window, false);
  // Every member counts towards the average, also one that carries no time or an unreadable
  // one: they add nothing to the total.
  std::int64_t total = 0;
  for (const auto& member : requests.members) {
    Log().Debug("V is: " + member);
    auto dot = member.find('.');
    if (dot == std::string::npos) continue;
    std::string_view part = std::string_view(member).substr(dot + 1);
    std::int64_t latency = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), latency);
    // The whole remainder must be a number: "12ms" parses as 12 but stops early, so it is logged
    // and adds nothing.
    if (ec != std::errc() || end != part.data() + part.size()) {
      Log().Error("Couldn't convert tracked latency value to Int, vl is: " + std::string(part));
      continue;
    }
    total += latency;
  }
  const auto members = static_cast<std::int64_t>(requests.members.size());
  // Guards the division for an empty window. The division is between integers: members "-1",
  // "17.120" and "18.131" total 251, and 251 / 3 gives 83.
  if (members > 0) {
    values.AvgUpstreamLatency = TruncateToHundredths(static_cast<double>(total / members));
  }
  return values;
}

}  // namespace orv::gatewaylib::health
