/*
 * Adds each request to a counter picked per thread and sums the counters on reading, so the cost
 * falls on the rare reader. LoadSampler turns the growth of that sum between two calls into a
 * rate.
 */
#include "gatewaylib/ratelimit/request_rate.hpp"

#include <cmath>

namespace orv::gatewaylib::ratelimit {
namespace {

std::atomic<std::size_t> next_stripe{0};
// Set on a thread's first count: plain thread-local data, read without an initialisation check.
thread_local std::size_t this_thread_stripe = static_cast<std::size_t>(-1);

RequestCount global_rate;

}  // namespace

void RequestCount::Add() {
  std::size_t stripe = this_thread_stripe;
  if (stripe == static_cast<std::size_t>(-1)) {
    // Threads take stripes in turn and wrap round: with 16 stripes the seventeenth thread shares
    // the first one's, so the add must stay atomic.
    stripe = this_thread_stripe = next_stripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
  }
  stripes_[stripe].count.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t RequestCount::Total() const {
  std::uint64_t total = 0;
  for (const auto& stripe : stripes_) total += stripe.count.load(std::memory_order_relaxed);
  return total;
}

RequestCount& GlobalRate() { return global_rate; }

std::int64_t LoadSampler::PerSecond(double seconds) {
  std::uint64_t now = count_.Total();
  std::uint64_t added = now - last_;
  // Moves on even when `seconds` is not positive: those requests then appear in no later rate.
  last_ = now;
  if (seconds <= 0) return 0;
  return static_cast<std::int64_t>(std::llround(static_cast<double>(added) / seconds));
}

}  // namespace orv::gatewaylib::ratelimit
