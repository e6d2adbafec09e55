#pragma once
// Switching the server's own metrics on at start: with the environment variable
// "ORV_INSTRUMENTATION" exactly "1" and statsd_connection_string set, a StatsD sink joins the
// process-wide instrumentation stream and the runtime monitor starts.
//
//   auto instrumentation = SetupInstrumentation();   // null when off; an error ends the start
#include <memory>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/instrument/stream.hpp"
#include "platform/statsd/sink.hpp"

namespace orv::dashboard::services {

inline constexpr std::string_view kInstrumentationVariable = "ORV_INSTRUMENTATION";
inline constexpr std::string_view kNoConnectionString =
    "instrumentation enabled, but no StatsD connection string set";
inline constexpr std::string_view kSinkFailed = "Failed to start StatsD check: ";

class RuntimeMonitor;

// The sink on the stream and the monitor. Destroying it stops the monitor, takes the sink off
// the stream and sends what the sink still holds; destroy it only once nothing records any
// more (the server has stopped serving).
class Instrumentation {
 public:
  Instrumentation(instrument::Stream& stream, std::unique_ptr<platform::statsd::StatsDSink> sink);
  ~Instrumentation();
  Instrumentation(const Instrumentation&) = delete;
  Instrumentation& operator=(const Instrumentation&) = delete;

  platform::statsd::StatsDSink& sink() { return *sink_; }

 private:
  instrument::Stream& stream_;
  std::unique_ptr<platform::statsd::StatsDSink> sink_;
  std::unique_ptr<RuntimeMonitor> monitor_;
};

// Reads the variable and the configuration. Null when instrumentation is off (nothing logged)
// or has no connection string (logged at the error level). A sink that cannot be made is an
// error whose text begins with kSinkFailed, for the caller to log at the fatal level.
Result<std::unique_ptr<Instrumentation>> SetupInstrumentation();

}  // namespace orv::dashboard::services
