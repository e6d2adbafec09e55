#pragma once
// An instrumentation stream: jobs started on it record events, event errors, timings, gauges
// and completions, and the stream forwards each record to every sink it holds. Without a sink
// every record costs a single atomic load.
//
//   auto job = stream.NewJob("SystemAPICall");
//   job.Event("GET.api.apis.called", kvs);
//   job.Complete(instrument::CompletionStatus::Success);   // duration since NewJob
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "lib/instrument/sink.hpp"

namespace orv::instrument {

class Stream;

// One job: a name and its start time. The name must outlive the job (the server's job names
// are constants).
class Job {
 public:
  void Event(std::string_view event, KeyValues kvs = {}) const;
  void EventErr(std::string_view event, std::string_view error, KeyValues kvs = {}) const;
  void Timing(std::string_view event, std::int64_t nanos, KeyValues kvs = {}) const;
  void Gauge(std::string_view event, double value, KeyValues kvs = {}) const;
  // Completes the job with the time elapsed since it started.
  void Complete(CompletionStatus status, KeyValues kvs = {}) const;

  std::string_view name() const { return name_; }

 private:
  friend class Stream;
  Job(const Stream* stream, std::string_view name, KeyValues kvs)
      : stream_(stream), name_(name), kvs_(kvs), start_(std::chrono::steady_clock::now()) {}
  // A record without pairs of its own carries the job's.
  KeyValues Pairs(KeyValues own) const;

  const Stream* stream_;
  std::string_view name_;
  KeyValues kvs_;  // must outlive the job, like the name
  std::chrono::steady_clock::time_point start_;
};

class Stream {
 public:
  static constexpr std::size_t kMaxSinks = 4;

  constexpr Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Adding and removing sinks is for start and stop, while nothing records: a sink must
  // stay alive until it is removed and every record in flight has returned. Gives false
  // when all slots are taken.
  bool AddSink(Sink* sink);
  void RemoveSink(Sink* sink);
  bool HasSinks() const { return sink_count_.load(std::memory_order_acquire) > 0; }

  Job NewJob(std::string_view name, KeyValues kvs = {}) const { return Job(this, name, kvs); }

  // Calls `emit` with every sink.
  template <class F>
  void ForEachSink(F&& emit) const {
    if (!HasSinks()) return;
    for (const auto& slot : sinks_) {
      if (Sink* sink = slot.load(std::memory_order_acquire)) emit(*sink);
    }
  }

 private:
  std::array<std::atomic<Sink*>, kMaxSinks> sinks_{};
  std::atomic<int> sink_count_{0};
};

}  // namespace orv::instrument
