#pragma once
// The StatsD sink of the instrumentation stream: every record becomes StatsD metric lines
// (counters, timings in milliseconds, gauges) sent over UDP to one StatsD server. Names and
// numbers only; key-value pairs and error values are not transmitted.
//
//   auto sink = NewStatsDSink("127.0.0.1:8125", StatsDSinkOptions{.Prefix = "dash"});
//   instrument.AddSink(sink->get());
//
// Emitting never waits: a record goes on a bounded queue (8192 commands) and the sink's own
// thread renders and packs the lines into datagrams of at most 1440 bytes, sent when full and
// at the latest on the next flush, every 100 ms. When the queue is full, or the sink has seen
// too many distinct names, the record is dropped and counted; the count goes out with the
// next flush as the counter "<prefix>.StatsDSink.dropped".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/instrument/sink.hpp"

namespace orv::platform::statsd {

// Appends one key part, sanitised, to the buffer.
using StatsDSinkSanitizationFunc = std::function<void(std::string& out, std::string_view part)>;

struct StatsDSinkOptions {
  std::string Prefix;                           // first part of every key; empty for none
  StatsDSinkSanitizationFunc SanitizationFunc;  // SanitizeKey when not set
  bool SkipNestedEvents = false;    // no job-qualified key for events, errors, timings, gauges
  bool SkipTopLevelEvents = false;  // no key without the job for those
};

inline constexpr std::size_t kQueueCapacity = 8192;
inline constexpr std::size_t kMaxDatagram = 1440;
inline constexpr std::chrono::milliseconds kFlushPeriod{100};
// Distinct (job, event) pairs the sink keeps keys for.
inline constexpr std::uint32_t kMaxNames = 32768;

class StatsDSink final : public instrument::Sink {
 public:
  ~StatsDSink() override;
  StatsDSink(const StatsDSink&) = delete;
  StatsDSink& operator=(const StatsDSink&) = delete;

  void EmitComplete(std::string_view job, instrument::CompletionStatus status, std::int64_t nanos,
                    instrument::KeyValues kvs) override;
  void EmitEvent(std::string_view job, std::string_view event, instrument::KeyValues kvs) override;
  void EmitEventErr(std::string_view job, std::string_view event, std::string_view error,
                    instrument::KeyValues kvs) override;
  void EmitGauge(std::string_view job, std::string_view event, double value,
                 instrument::KeyValues kvs) override;
  void EmitTiming(std::string_view job, std::string_view event, std::int64_t nanos,
                  instrument::KeyValues kvs) override;

  // Returns once every record emitted before the call (and any that arrived meanwhile) has
  // been sent.
  void Drain();
  // Ends the sink's thread without sending what waits (Drain first to keep it). Records
  // emitted afterwards are dropped. The destructor stops a running sink.
  void Stop();

  // Records dropped so far (full queue or too many names).
  std::uint64_t DroppedCount() const;

  struct Impl;

 private:
  friend Result<std::unique_ptr<StatsDSink>> NewStatsDSink(std::string_view,
                                                           std::optional<StatsDSinkOptions>);
  explicit StatsDSink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Resolves `address` ("host:port") once and starts the sink's thread. Without options: no
// prefix, SanitizeKey, both skip flags off.
Result<std::unique_ptr<StatsDSink>> NewStatsDSink(
    std::string_view address, std::optional<StatsDSinkOptions> options = std::nullopt);

}  // namespace orv::platform::statsd
