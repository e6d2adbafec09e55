/*
 * Exercises the circuit breaker through its public calls and checks what callers and subscribers
 * observe: whether a call may go ahead, the window's counts and the order of events. Tests of the
 * back-off move a clock by hand, and where the exact interval matters they use one with
 * predictable steps. The call timeout runs in real time. Subscribing comes before the first event
 * a test expects, since a queue receives nothing sent earlier.
 */
#include "gatewaylib/apispec/breaker.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orv::gatewaylib::apispec {
namespace {

using namespace std::chrono_literals;

// Drives the back-off alone: the window measures with the system clock, so moving `now` does not
// age the counts.
class ManualClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return now; }
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Intervals of 100 ms, 200 ms, 300 ms, ...; Reset starts again at 100 ms.
class SteppedBackOff : public BackOff {
 public:
  Duration NextBackOff() override { return std::chrono::milliseconds(100 * ++calls_); }
  void Reset() override { calls_ = 0; }

 private:
  int calls_ = 0;
};

// Takes what is queued without waiting, so a second call returns just the events sent since the
// first.
std::vector<BreakerEvent> Drain(EventQueue& queue) {
  std::vector<BreakerEvent> events;
  while (auto e = queue.TryPop()) events.push_back(*e);
  return events;
}

TEST(Breaker, RateBreakerTripsAtRateOnceEnoughSamples) {
  struct Case {
    int successes, failures;
    bool tripped;
  } cases[] = {
      {5, 4, false},  // 9 samples, below the minimum of 10
      {5, 5, true},   // 10 samples, half failed
      {7, 3, false},  // rate 0.3
      {0, 9, false},  // every call failed but too few of them
  };
  for (const auto& c : cases) {
    auto cb = Breaker::NewRateBreaker(0.5, 10);
    for (int i = 0; i < c.successes; ++i) cb->Success();
    // Failures come last, so the tenth sample of the 5/5 case is a failure and 5 / 10 reaches the
    // rate of 0.5.
    for (int i = 0; i < c.failures; ++i) cb->Fail();
    EXPECT_EQ(cb->Tripped(), c.tripped) << c.successes << "/" << c.failures;
    EXPECT_EQ(cb->Ready(), !c.tripped);
  }
}

TEST(Breaker, LetsOneTrialThroughPerElapsedBackOff) {
  auto clock = std::make_shared<ManualClock>();
  BreakerOptions options;
  options.clock = clock;
  options.back_off = std::make_shared<SteppedBackOff>();  // first interval 100 ms
  Breaker cb(options);
  auto events = cb.Subscribe();
  cb.Trip();
  EXPECT_FALSE(cb.Ready());
  clock->now += 100ms;  // not strictly more than the interval yet
  EXPECT_FALSE(cb.Ready());
  clock->now += 1ms;
  EXPECT_TRUE(cb.Ready());
  EXPECT_FALSE(cb.Ready());  // the next trial needs 200 ms since the failure
  // 101 + 99 = 200 ms since the trip merely equals the second interval; the next millisecond
  // passes it. The trial let through at 101 ms did not restart the measurement.
  clock->now += 99ms;
  EXPECT_FALSE(cb.Ready());
  clock->now += 1ms;
  EXPECT_TRUE(cb.Ready());
  EXPECT_EQ(Drain(*events),
            (std::vector<BreakerEvent>{kBreakerTripped, kBreakerReady, kBreakerReady}));
}

TEST(Breaker, SuccessAfterElapsedIntervalClosesWithReset) {
  auto clock = std::make_shared<ManualClock>();
  BreakerOptions options;
  options.clock = clock;
  options.back_off = std::make_shared<SteppedBackOff>();
  Breaker cb(options);
  auto events = cb.Subscribe();
  cb.Fail();
  cb.Trip();
  clock->now += 150ms;
  // 150 ms is past the first interval of 100 ms, so this success resets the breaker. The reset
  // clears the earlier failure before the success is counted, hence 0 and 1 below.
  cb.Success();
  EXPECT_FALSE(cb.Tripped());
  EXPECT_EQ(cb.Failures(), 0);
  EXPECT_EQ(cb.Successes(), 1);
  EXPECT_EQ(Drain(*events),
            (std::vector<BreakerEvent>{kBreakerFail, kBreakerTripped, kBreakerReset}));
}

TEST(Breaker, BreakHoldsOpenUntilReset) {
  auto clock = std::make_shared<ManualClock>();
  BreakerOptions options;
  options.clock = clock;
  Breaker cb(options);
  cb.Break();
  // The default back-off draws at most about 90 s (60 s plus 50%), so after an hour it is Break
  // that still refuses.
  clock->now += std::chrono::hours(1);
  EXPECT_FALSE(cb.Ready());
  cb.Reset();
  EXPECT_TRUE(cb.Ready());
  EXPECT_FALSE(cb.Tripped());
}

TEST(Breaker, CallTimesOutAndCountsAFailure) {
  Breaker cb;
  auto slow = [] {
    std::this_thread::sleep_for(100ms);
    return Ok();
  };
  auto result = cb.Call(slow, 50ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "breaker time out");
  EXPECT_EQ(cb.Failures(), 1);

  auto failing = [] { return Status(Fail("upstream")); };
  EXPECT_FALSE(cb.Call(failing, Duration{0}, [] { return true; }));
  EXPECT_EQ(cb.Failures(), 1) << "a cancelled caller's error counts nothing";
  cb.Break();
  auto refused = cb.Call(failing, Duration{0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "breaker open");
}

TEST(Breaker, SubscriberKeepsNewestHundredAndStopEndsCounting) {
  Breaker cb;
  auto events = cb.Subscribe();
  // With the trip that makes 151 events for 100 places: the oldest 51 are dropped and the trip
  // stays last.
  for (int i = 0; i < 150; ++i) cb.Fail();
  cb.Trip();
  EXPECT_EQ(events->Size(), 100u);
  auto drained = Drain(*events);
  EXPECT_EQ(drained.back(), kBreakerTripped);
  cb.Stop();
  std::int64_t failures = cb.Failures();
  cb.Fail();
  cb.Success();
  EXPECT_EQ(cb.Failures(), failures);
  EXPECT_EQ(cb.Successes(), 0);
  EXPECT_EQ(Drain(*events), (std::vector<BreakerEvent>{kBreakerStop}));
}

TEST(Breaker, ExponentialBackOffDrawsAroundTheGrowingInterval) {
  ExponentialBackOff back_off;
  auto first = back_off.NextBackOff();
  EXPECT_GE(first, 250ms);
  EXPECT_LE(first, 750ms + Duration{1});
  EXPECT_EQ(back_off.Current(), 750ms);
  // 750 ms times 1.5 to the eleventh is about 65 s, so 30 draws are enough to reach the cap.
  for (int i = 0; i < 30; ++i) back_off.NextBackOff();
  EXPECT_EQ(back_off.Current(), 60s);
  back_off.Reset();
  EXPECT_EQ(back_off.Current(), 500ms);
}

}  // namespace
}  // namespace orv::gatewaylib::apispec
