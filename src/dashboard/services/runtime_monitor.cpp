#include "dashboard/services/runtime_monitor.hpp"

#include <array>
#include <string_view>

#include "lib/log/logger.hpp"

namespace orv::dashboard::services {
namespace {

constexpr std::array<std::string_view, 5> kPauseQuantiles = {
    "pauses_quantile_min", "pauses_quantile_25", "pauses_quantile_50", "pauses_quantile_75",
    "pauses_quantile_max"};

// The pause durations of the runtime's collector, in nanoseconds: minimum, quartiles and
// maximum of the recent pauses. This runtime has no collector and never pauses for one, so
// every quantile keeps the value it has before a first pause: 0.
struct ApplicationGCStats {
  std::array<double, kPauseQuantiles.size()> pause_quantiles{};
};

constexpr instrument::KeyValue kHost[] = {{"host", "dashboard"}};

}  // namespace

RuntimeMonitor::RuntimeMonitor(instrument::Stream& stream, std::chrono::milliseconds period)
    : stream_(stream), period_(period) {
  orv::log::Get()
      .WithField("prefix", "instrument")
      .Info("Starting application monitoring...");
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

RuntimeMonitor::~RuntimeMonitor() {
  thread_.request_stop();
  thread_.join();
}

void RuntimeMonitor::Run(std::stop_token stop) {
  const auto job = stream_.NewJob("GCActivity", kHost);
  const ApplicationGCStats stats;
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    for (std::size_t i = 0; i < kPauseQuantiles.size(); ++i) {
      job.Gauge(kPauseQuantiles[i], stats.pause_quantiles[i]);
    }
    // Wakes early only for the stop.
    wake_.wait_for(lock, stop, period_, [] { return false; });
  }
}

}  // namespace orv::dashboard::services
