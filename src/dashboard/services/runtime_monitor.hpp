#pragma once
// The runtime monitor: a job "GCActivity" (host "dashboard") that records the five
// collection-pause quantiles as gauges at once and then every period, until destroyed.
//
//   RuntimeMonitor monitor(Instrument());   // logs "Starting application monitoring..."
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/instrument/stream.hpp"

namespace orv::dashboard::services {

inline constexpr std::chrono::seconds kMonitorPeriod{5};

class RuntimeMonitor {
 public:
  explicit RuntimeMonitor(instrument::Stream& stream,
                          std::chrono::milliseconds period = kMonitorPeriod);
  ~RuntimeMonitor();
  RuntimeMonitor(const RuntimeMonitor&) = delete;
  RuntimeMonitor& operator=(const RuntimeMonitor&) = delete;

 private:
  void Run(std::stop_token stop);

  instrument::Stream& stream_;
  const std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it starts once the members it uses exist
};

}  // namespace orv::dashboard::services
