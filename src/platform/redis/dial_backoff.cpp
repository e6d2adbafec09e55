/*
 * Computes when the next dial may start: Failed doubles the step and subtracts random jitter,
 * Succeeded resets both.
 */
#include "platform/redis/dial_backoff.hpp"

#include <algorithm>
#include <random>

namespace orv::platform::redis {

// Setting the lowest bit keeps the state nonzero; xorshift would stay at zero forever.
DialBackoff::DialBackoff() : random_state_((std::uint64_t{std::random_device{}()} << 1) | 1) {}

void DialBackoff::Failed(Clock::time_point now) {
  step_ = step_.count() == 0 ? kFirst : std::min(step_ * 2, kLast);
  // xorshift: cheap, and good enough to spread the waits of different clients.
  random_state_ ^= random_state_ << 13;
  random_state_ ^= random_state_ >> 7;
  random_state_ ^= random_state_ << 17;
  const auto half = step_ / 2;
  // A 10 ms step subtracts 0 to 5 ms.
  const auto jitter = std::chrono::milliseconds(
      static_cast<std::int64_t>(random_state_ % static_cast<std::uint64_t>(half.count() + 1)));
  next_dial_ = now + step_ - jitter;
}

void DialBackoff::Succeeded() {
  step_ = std::chrono::milliseconds(0);
  next_dial_ = Clock::time_point{};
}

}  // namespace orv::platform::redis
