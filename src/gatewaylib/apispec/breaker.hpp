#pragma once
// A circuit breaker for one upstream resource: counts successes and failures in a sliding
// window, trips when its trip function says so, and while tripped lets one trial call through
// each time a growing, randomised back-off interval has passed since the last failure.
//
//   auto cb = Breaker::NewRateBreaker(0.5, 10);        // trips at >= 50% failures of >= 10
//   auto events = cb->Subscribe();                     // before the breaker is shared
//   if (!cb->Ready()) return "breaker open";
//   ok ? cb->Success() : cb->Fail();
//   cb->Stop();                                        // subscribers see kBreakerStop
//
// Events never make the caller wait: a subscriber's queue holds the newest 100 events, a
// listener's the newest it has room for. After Stop, Fail and Success count nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::apispec {

enum BreakerEvent : int {
  kBreakerTripped = 0,
  kBreakerReset = 1,
  kBreakerFail = 2,
  kBreakerReady = 3,
  kBreakerStop = 4,
};

inline constexpr std::string_view kErrBreakerOpen = "breaker open";
inline constexpr std::string_view kErrBreakerTimeout = "breaker time out";

using Duration = std::chrono::nanoseconds;

// Where a breaker reads the time; tests move it by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};
std::shared_ptr<const Clock> SystemClock();

// The back-off between trial calls; an interval of kStopBackOff means never again.
class BackOff {
 public:
  static constexpr Duration kStop{-1};
  virtual ~BackOff() = default;
  virtual Duration NextBackOff() = 0;
  virtual void Reset() = 0;
};

// Exponential with randomisation: from 500 ms, each interval drawn within +-50% of the
// current one, which then grows by 1.5 up to 60 s. Never stops.
class ExponentialBackOff : public BackOff {
 public:
  Duration initial = std::chrono::milliseconds(500);
  double randomization = 0.5;
  double multiplier = 1.5;
  Duration max_interval = std::chrono::seconds(60);

  ExponentialBackOff() { Reset(); }
  Duration NextBackOff() override;
  void Reset() override { current_ = initial; }
  Duration Current() const { return current_; }

 private:
  Duration current_{};
  std::mt19937_64 random_{std::random_device{}()};
};

// Events as received by one subscriber, oldest first; holds at most `capacity`, dropping the
// oldest to make room.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}
  void Push(BreakerEvent event);
  // Waits for the next event until `deadline` (none: for ever); nothing at the deadline.
  std::optional<BreakerEvent> Pop(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  std::optional<BreakerEvent> TryPop();
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<BreakerEvent> events_;
  std::size_t capacity_;
};

class Breaker;
using TripFunc = std::function<bool(const Breaker&)>;

struct BreakerOptions {
  std::shared_ptr<BackOff> back_off;       // default: ExponentialBackOff
  std::shared_ptr<const Clock> clock;      // default: the system clock
  TripFunc should_trip;                    // may be empty
  Duration window_time{0};                 // 0: 10 s
  int window_buckets = 0;                  // 0: 10
};

inline constexpr Duration kDefaultWindowTime = std::chrono::seconds(10);
inline constexpr int kDefaultWindowBuckets = 10;

// True when failures + successes in the window reach `min_samples` and the error rate
// reaches `rate` (a fraction from 0 to 1).
TripFunc RateTripFunc(double rate, std::int64_t min_samples);

class Breaker {
 public:
  explicit Breaker(BreakerOptions options = {});
  static std::shared_ptr<Breaker> NewRateBreaker(double rate, std::int64_t min_samples);

  // Subscribers and listeners are added while setting the breaker up, before it is shared.
  std::shared_ptr<EventQueue> Subscribe();
  void AddListener(std::shared_ptr<EventQueue> listener);
  bool RemoveListener(const std::shared_ptr<EventQueue>& listener);
  // What the breaker's event task runs when the breaker trips on an API with service
  // discovery: the API's directors forget the hosts they were given. Added as the API's chain
  // is built, after the task started, hence the lock.
  void AddTripHook(std::function<void()> hook);
  void RunTripHooks() const;

  bool Ready();
  void Fail();
  void Success();
  void Trip();
  void Break();
  void Reset();
  void ResetCounters();
  void Stop();
  // Runs `call` when ready; a timeout above zero gives up waiting after it ("breaker time
  // out", a failure). `cancelled` tells whether the caller gave up: its errors count nothing.
  Status Call(const std::function<Status()>& call, Duration timeout,
              const std::function<bool()>& cancelled = nullptr);

  bool Tripped() const { return tripped_.load() == 1; }
  std::int64_t ConsecFailures() const { return consec_failures_.load(); }
  std::int64_t Failures() const;
  std::int64_t Successes() const;
  double ErrorRate() const;

 private:
  enum class State { kOpen, kHalfOpen, kClosed };
  State CurrentState();
  void SendEvent(BreakerEvent event);
  std::int64_t NowNanos() const;

  struct Bucket {
    std::int64_t failure = 0;
    std::int64_t success = 0;
  };
  // The window always measures with the system clock.
  struct Window {
    std::vector<Bucket> buckets;
    std::size_t current = 0;
    Duration bucket_time{};
    std::chrono::system_clock::time_point last_access;
    mutable std::shared_mutex mu;
    Bucket& Latest();
  };

  std::shared_ptr<BackOff> back_off_;
  TripFunc should_trip_;
  std::shared_ptr<const Clock> clock_;
  std::atomic<std::int64_t> consec_failures_{0};
  std::atomic<std::int64_t> last_failure_{0};
  std::atomic<std::int64_t> half_opens_{0};
  Window counts_;
  Duration next_back_off_{};
  std::atomic<int> tripped_{0};
  std::atomic<int> broken_{0};
  std::atomic<bool> stopped_{false};
  std::vector<std::shared_ptr<EventQueue>> subscribers_;
  std::vector<std::shared_ptr<EventQueue>> listeners_;
  std::mutex back_off_mu_;
  mutable std::mutex trip_hooks_mu_;
  std::vector<std::function<void()>> trip_hooks_;
};

}  // namespace orv::gatewaylib::apispec
