#pragma once
// The node's count of the requests it has taken (every API's chain adds one), read as its load:
// the reader samples the running total and takes the difference over its own period. Spread
// over cache lines, so that the I/O threads adding at once do not fight over one.
#include <array>
#include <atomic>
#include <cstdint>

namespace orv::gatewaylib::ratelimit {

class RequestCount {
 public:
  void Add();
  std::uint64_t Total() const;

 private:
  static constexpr std::size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::atomic<std::uint64_t> count{0};
  };
  std::array<Stripe, kStripes> stripes_;
};

// The process's count (GlobalRate).
RequestCount& GlobalRate();

// Requests per second between two samples of a count.
class LoadSampler {
 public:
  explicit LoadSampler(const RequestCount& count) : count_(count), last_(count.Total()) {}
  // The requests per second since the last call (or since made), over `seconds`.
  std::int64_t PerSecond(double seconds);

 private:
  const RequestCount& count_;
  std::uint64_t last_;
};

}  // namespace orv::gatewaylib::ratelimit
