/*
 * Starts and stops the server's metrics. SetupInstrumentation goes through the environment switch,
 * the configuration and the making of the sink, in that order, and leaves at the first that rules
 * metrics out. What it returns owns the sink and the monitor, so metrics flow for as long as the
 * caller keeps it.
 */
#include "dashboard/services/instrumentation.hpp"

#include <cstdlib>
#include <string>

#include "config/global.hpp"
#include "dashboard/services/instrument.hpp"
#include "dashboard/services/runtime_monitor.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::services {
namespace {

orv::log::Entry InstrumentationLog() {
  return orv::log::Get().WithField("prefix", "instrument");
}

bool SwitchedOn() {
  const char* value = std::getenv(std::string(kInstrumentationVariable).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

// The stream gets a bare pointer while sink_ keeps the ownership. The sink joins before the
// monitor is made, so the monitor's first round already has somewhere to go.
Instrumentation::Instrumentation(instrument::Stream& stream,
                                 std::unique_ptr<platform::statsd::StatsDSink> sink)
    : stream_(stream), sink_(std::move(sink)) {
  stream_.AddSink(sink_.get());
  monitor_ = std::make_unique<RuntimeMonitor>(stream_);
}

// The monitor goes first because it records into the stream; only then is the sink detached and
// drained.
Instrumentation::~Instrumentation() {
  monitor_.reset();
  stream_.RemoveSink(sink_.get());
  sink_->Drain();
}

Result<std::unique_ptr<Instrumentation>> SetupInstrumentation() {
  if (!SwitchedOn()) return nullptr;
  const auto conf = config::Global();
  if (conf->StatsdConnectionString.empty()) {
    InstrumentationLog().Error(kNoConnectionString);
    return nullptr;
  }
  InstrumentationLog().Info("Sending stats to: " + conf->StatsdConnectionString +
                            " with prefix: " + conf->StatsdPrefix);
  auto sink = platform::statsd::NewStatsDSink(
      conf->StatsdConnectionString,
      platform::statsd::StatsDSinkOptions{.Prefix = conf->StatsdPrefix});
  if (!sink) return Fail(std::string(kSinkFailed) + sink.error().message);
  InstrumentationLog().Info("StatsD instrumentation sink started");
  return std::make_unique<Instrumentation>(Instrument(), std::move(*sink));
}

}  // namespace orv::dashboard::services
