/*
 * Draws ids from a generator kept per thread, so no lock is needed, and reads the wall clock for
 * timestamps.
 */
#include "gatewaylib/trace/span_ids.hpp"

#include <chrono>
#include <random>

namespace orv::gatewaylib::trace {

std::uint64_t NewId() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Zero is redrawn because it stands for an absent id in SpanContext.
  std::uint64_t id = 0;
  while (id == 0) id = generator();
  return id;
}

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orv::gatewaylib::trace
