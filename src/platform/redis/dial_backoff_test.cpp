/*
 * Checks the spacing of dials against a fixed time, without sleeping: ten failures in a row, then
 * a reset.
 */
#include "platform/redis/dial_backoff.hpp"

#include <gtest/gtest.h>

namespace orv::platform::redis {
namespace {

using namespace std::chrono_literals;

TEST(DialBackoff, WaitsDoubleFromTenMillisecondsToOneSecondWithJitterAndEndOnSuccess) {
  DialBackoff backoff;
  // Lies after the clock's zero point, which NextDial returns before a failure.
  const auto start = DialBackoff::Clock::time_point{} + 1h;
  EXPECT_LE(backoff.NextDial(), start);  // nothing failed yet: dial at once
  const std::chrono::milliseconds steps[] = {10ms,  20ms,  40ms,   80ms,   160ms,
                                             320ms, 640ms, 1000ms, 1000ms, 1000ms};
  bool jittered = false;
  for (auto step : steps) {
    backoff.Failed(start);
    auto wait = backoff.NextDial() - start;
    EXPECT_LE(wait, step);
    EXPECT_GE(wait, step / 2);
    jittered = jittered || wait != step;
  }
  // Fails by chance just when all ten random parts are zero.
  EXPECT_TRUE(jittered);
  backoff.Succeeded();
  EXPECT_LE(backoff.NextDial(), start);
  backoff.Failed(start);
  EXPECT_LE(backoff.NextDial() - start, 10ms);
}

}  // namespace
}  // namespace orv::platform::redis
