#pragma once
// Spacing of dials to an address that keeps refusing them: after each failed dial the next
// one waits 10 ms, doubling up to 1 s, each wait shortened by a random part of up to half so
// that many clients do not dial in step. A successful dial ends the spacing.
#include <chrono>
#include <cstdint>

namespace orv::platform::redis {

class DialBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  DialBackoff();
  static constexpr std::chrono::milliseconds kFirst{10};
  static constexpr std::chrono::milliseconds kLast{1000};

  // When the next dial may start (now or earlier when no dial failed since the last success).
  Clock::time_point NextDial() const { return next_dial_; }
  void Failed(Clock::time_point now);
  void Succeeded();

 private:
  std::chrono::milliseconds step_{0};
  Clock::time_point next_dial_{};
  std::uint64_t random_state_;
};

}  // namespace orv::platform::redis
