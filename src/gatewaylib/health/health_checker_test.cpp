/*
 * Checks the rates and the average latency of a health checker against a Redis server the tests
 * start. A test either writes sorted-set members straight into Redis and reads the computed values
 * back, or stores samples through the checker and inspects the key they end up under. Stored
 * samples are written asynchronously, so a test waits for the writes before it queries Redis. The
 * configuration is global, so settings are put in place before a checker is used.
 */
#include "gatewaylib/health/health_checker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::health {
namespace {

// SetUp sets both configuration fields again for each test, because other tests leave a zero
// window or disabled checks behind in the global configuration.
class HealthCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetGlobal([](config::Config& c) {
      c.HealthCheck.EnableHealthChecks = true;
      c.HealthCheck.HealthCheckValueTimeout = 10;
    });
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    store_ = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "");
    checker_.Init(store_);
  }
  // `n` members now in a window, written directly.
  void Fill(const std::string& kind, int n, const std::string& value = "-1") {
    // Members must differ within a key, since ZADD on a known member only moves its score. Without
    // a value the names are m0, m1 and so on; Fill("Request", 1, "120") writes 0.120, so a later
    // call with "80" adds 0.80 beside it.
    for (int i = 0; i < n; ++i) {
      std::string member = value == "-1" ? fmt::format("m{}", i) : fmt::format("{}.{}", i, value);
      redis_.Command({"ZADD", "api1." + kind, std::to_string(NowNanos()), member});
    }
  }
  static long long NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Declared first and so destroyed last: the server outlives the store and the checker that use
  // it.
  test_support::RedisServer redis_;
  std::shared_ptr<storage::RedisCluster> store_;
  DefaultHealthChecker checker_{"api1"};
};

TEST_F(HealthCounters, RatesOverTheWindowWithoutAddingSamples) {
  // With no keys in Redis the result still holds a value, equal to a default-constructed one.
  auto empty = checker_.ApiHealthValues();
  ASSERT_TRUE(empty);
  EXPECT_EQ(record::ToJson(*empty), record::ToJson(HealthCheckValues{}));

  Fill("Throttle", 21);
  Fill("QuotaViolation", 2);
  Fill("KeyFailure", 1);
  Fill("Request", 5);
  // (members - 1) / window, cut to hundredths.
  auto values = checker_.ApiHealthValues().value();
  // With the window of 10 seconds these are 20/10, 1/10, 0/10 and 4/10, so a single member gives a
  // rate of 0.
  EXPECT_DOUBLE_EQ(values.ThrottledRequestsPS, 2);
  EXPECT_DOUBLE_EQ(values.QuotaViolationsPS, 0.1);
  EXPECT_DOUBLE_EQ(values.KeyFailuresPS, 0);
  EXPECT_DOUBLE_EQ(values.AvgRequestsPS, 0.4);
  // Reading twice gives the same values: reads write nothing.
  EXPECT_EQ(record::ToJson(checker_.ApiHealthValues().value()), record::ToJson(values));
  EXPECT_EQ(redis_.Command({"ZCARD", "api1.Throttle"}), "21");
  EXPECT_EQ(redis_.Command({"ZCARD", "api1.Request"}), "5");
}

// The latency total is divided by every member, those without a time or with an unreadable
// one included (whole-number division).
TEST_F(HealthCounters, LatencyAveragesOverEveryMember) {
  Fill("Request", 1, "120");
  Fill("Request", 1, "80");
  Fill("Request", 1);  // a sample without value
  // (120 + 80) / 3 is cut to 66.
  EXPECT_DOUBLE_EQ(checker_.ApiHealthValues().value().AvgUpstreamLatency, 66);
  // The text after the dot is not a number: the member adds nothing to the total but raises the
  // divisor, so 200 / 4 gives 50, and the rate becomes (4 - 1) / 10.
  redis_.Command({"ZADD", "api1.Request", std::to_string(NowNanos()), "5.notanumber"});
  test_support::LogCapture log;
  auto values = checker_.ApiHealthValues().value();
  EXPECT_DOUBLE_EQ(values.AvgUpstreamLatency, 50);
  EXPECT_DOUBLE_EQ(values.AvgRequestsPS, 0.3);
  EXPECT_EQ(log.Count("Couldn't convert tracked latency value to Int"), 1);
}

TEST_F(HealthCounters, SamplesAreWrittenInTheBackground) {
  checker_.StoreCounterVal(kRequest, "40");
  checker_.StoreCounterVal(kRequest, "-1");
  checker_.StoreCounterVal(kThrottle, "-1");
  // Without this wait the queries below could run before the samples reach Redis.
  DefaultHealthChecker::WaitForSampleWrites();
  EXPECT_EQ(redis_.Command({"ZCARD", "api1.Request"}), "2");
  // The key's lifetime is the configured window of 10 seconds.
  EXPECT_EQ(redis_.Command({"TTL", "api1.Request"}), "10");
  auto members = redis_.Command({"ZRANGE", "api1.Request", "0", "-1"});
  EXPECT_NE(members.find(".40"), std::string::npos) << members;
  // The "-1" sample adds nothing to the total; counted as a number it would give 39 / 2, cut to
  // 19.
  EXPECT_DOUBLE_EQ(checker_.ApiHealthValues().value().AvgUpstreamLatency, 20);  // 40 over 2
}

TEST_F(HealthCounters, ZeroWindowWarnsAndUsesSixtySeconds) {
  // Replaces the window of 10 that SetUp configured.
  config::SetGlobal([](config::Config& c) { c.HealthCheck.HealthCheckValueTimeout = 0; });
  Fill("Throttle", 30);
  test_support::LogCapture log;
  // (30 - 1) / 60 is 0.4833, cut to 0.48.
  EXPECT_DOUBLE_EQ(checker_.ApiHealthValues().value().ThrottledRequestsPS, 0.48);
  EXPECT_EQ(log.Count("samples will never be deleted"), 1);
}

TEST(HealthCountersOff, NothingIsKeptWhileHealthChecksAreOff) {
  config::SetGlobal([](config::Config& c) { c.HealthCheck.EnableHealthChecks = false; });
  test_support::RedisServer redis;
  platform::redis::Options options;
  options.addrs = {redis.address()};
  DefaultHealthChecker checker("api1");
  checker.Init(std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), ""));
  checker.StoreCounterVal(kRequest, "10");
  // A sample queued despite the setting would have landed by now, so the EXISTS check cannot pass
  // merely by being early.
  DefaultHealthChecker::WaitForSampleWrites();
  EXPECT_EQ(redis.Command({"EXISTS", "api1.Request"}), "0");
  EXPECT_EQ(checker.CreateKeyName(kQuotaViolation), "api1.QuotaViolation");
}

}  // namespace
}  // namespace orv::gatewaylib::health
