#pragma once
// What an instrumentation sink receives: named jobs with events, event errors, timings,
// gauges and completions. Sinks turn them into a metrics backend's own form.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace orv::instrument {

// Key-value pairs travel with a record for sinks that keep them; they are views that live
// only for the duration of the call.
using KeyValue = std::pair<std::string_view, std::string_view>;
using KeyValues = std::span<const KeyValue>;

// How a job ended. Sinks must accept values outside the named ones.
enum class CompletionStatus : int {
  Success = 0,
  ValidationError = 1,
  Panic = 2,
  Error = 3,
  Junk = 4,
};

// Every operation may be called from any thread at any time and must return promptly: the
// callers are request handlers.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void EmitComplete(std::string_view job, CompletionStatus status, std::int64_t nanos,
                            KeyValues kvs) = 0;
  virtual void EmitEvent(std::string_view job, std::string_view event, KeyValues kvs) = 0;
  virtual void EmitEventErr(std::string_view job, std::string_view event, std::string_view error,
                            KeyValues kvs) = 0;
  virtual void EmitGauge(std::string_view job, std::string_view event, double value,
                         KeyValues kvs) = 0;
  virtual void EmitTiming(std::string_view job, std::string_view event, std::int64_t nanos,
                          KeyValues kvs) = 0;
};

}  // namespace orv::instrument
