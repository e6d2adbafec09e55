/*
 * Sends each record of a job to the sinks registered on its stream. Sinks sit in a fixed array of
 * atomic slots, claimed and released by compare-and-swap, beside a count that lets recording stop
 * early when it is zero.
 */
#include "lib/instrument/stream.hpp"

namespace orv::instrument {

// Pairs given with a record replace the job's own; the two sets are not merged.
KeyValues Job::Pairs(KeyValues own) const { return own.empty() ? kvs_ : own; }

void Job::Event(std::string_view event, KeyValues kvs) const {
  stream_->ForEachSink([&](Sink& sink) { sink.EmitEvent(name_, event, Pairs(kvs)); });
}

void Job::EventErr(std::string_view event, std::string_view error, KeyValues kvs) const {
  stream_->ForEachSink([&](Sink& sink) { sink.EmitEventErr(name_, event, error, Pairs(kvs)); });
}

void Job::Timing(std::string_view event, std::int64_t nanos, KeyValues kvs) const {
  stream_->ForEachSink([&](Sink& sink) { sink.EmitTiming(name_, event, nanos, Pairs(kvs)); });
}

void Job::Gauge(std::string_view event, double value, KeyValues kvs) const {
  stream_->ForEachSink([&](Sink& sink) { sink.EmitGauge(name_, event, value, Pairs(kvs)); });
}

void Job::Complete(CompletionStatus status, KeyValues kvs) const {
  // Spares the clock reading when nobody listens.
  if (!stream_->HasSinks()) return;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  stream_->ForEachSink([&](Sink& sink) { sink.EmitComplete(name_, status, nanos, Pairs(kvs)); });
}

bool Stream::AddSink(Sink* sink) {
  for (auto& slot : sinks_) {
    Sink* empty = nullptr;
    // Succeeds only on a null slot, so adding the same sink twice takes two slots.
    if (slot.compare_exchange_strong(empty, sink, std::memory_order_acq_rel)) {
      sink_count_.fetch_add(1, std::memory_order_acq_rel);
      return true;
    }
  }
  return false;
}

void Stream::RemoveSink(Sink* sink) {
  for (auto& slot : sinks_) {
    Sink* expected = sink;
    // Frees the first matching slot only; an unknown sink changes nothing.
    if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
      sink_count_.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
  }
}

}  // namespace orv::instrument
