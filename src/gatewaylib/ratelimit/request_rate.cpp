#include "gatewaylib/ratelimit/request_rate.hpp"

#include <cmath>

namespace orv::gatewaylib::ratelimit {
namespace {

std::size_t ThisThreadStripe(std::size_t stripes) {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t stripe = next.fetch_add(1, std::memory_order_relaxed);
  return stripe % stripes;
}

}  // namespace

void RequestCount::Add() {
  stripes_[ThisThreadStripe(kStripes)].count.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t RequestCount::Total() const {
  std::uint64_t total = 0;
  for (const auto& stripe : stripes_) total += stripe.count.load(std::memory_order_relaxed);
  return total;
}

RequestCount& GlobalRate() {
  static RequestCount count;
  return count;
}

std::int64_t LoadSampler::PerSecond(double seconds) {
  std::uint64_t now = count_.Total();
  std::uint64_t added = now - last_;
  last_ = now;
  if (seconds <= 0) return 0;
  return static_cast<std::int64_t>(std::llround(static_cast<double>(added) / seconds));
}

}  // namespace orv::gatewaylib::ratelimit
