/*
 * Runs SetupInstrumentation against a UDP listener and checks three things: what it returns, what
 * it logs and which lines reach the listener. The switch, the configuration and the stream are
 * shared by the whole process, so each test sets what it needs and must leave no sink behind for
 * the next one.
 */
#include "dashboard/services/instrumentation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/global.hpp"
#include "dashboard/services/instrument.hpp"
#include "lib/log/logger.hpp"
#include "tests/support/udp_listener.hpp"

namespace orv::dashboard::services {
namespace {


// Collects the log messages of each test in logged_, and puts the environment and configuration
// back afterwards.
class SetupInstrumentationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook captures this fixture, so TearDown must remove it before the fixture is destroyed.
    hook_ = log::Get().AddHook({log::Level::Fatal, log::Level::Error, log::Level::Info},
                               [this](const log::Record& r) { logged_.push_back(r.message); });
  }
  void TearDown() override {
    log::Get().RemoveHook(hook_);
    ::unsetenv("ORV_INSTRUMENTATION");
    config::SetGlobal([](config::Config& c) { c = config::Config(); });
  }
  static void Configure(const std::string& address, const std::string& prefix = "") {
    config::SetGlobal([&](config::Config& c) {
      c.StatsdConnectionString = address;
      c.StatsdPrefix = prefix;
    });
  }

  std::vector<std::string> logged_;
  log::Logger::HookId hook_ = 0;
};

TEST_F(SetupInstrumentationTest, OnlyTheExactValueOneSwitchesItOn) {
  test_support::UdpListener statsd;
  // A usable address is configured, so that only the switch can be what keeps the sink away.
  Configure(statsd.address());
  // The cast gives the list one element type; a plain nullptr beside string literals would not
  // deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "true", "1 ", " 1", ""}) {
    if (value) {
      ::setenv("ORV_INSTRUMENTATION", value, 1);
    } else {
      ::unsetenv("ORV_INSTRUMENTATION");
    }
    auto made = SetupInstrumentation();
    ASSERT_TRUE(made.has_value());
    // Off is a successful result holding null, not an error.
    EXPECT_EQ(*made, nullptr) << (value ? value : "unset");
    EXPECT_FALSE(Instrument().HasSinks());
  }
  EXPECT_TRUE(logged_.empty());
}

TEST_F(SetupInstrumentationTest, WithoutAConnectionStringOneErrorLineAndNoSink) {
  ::setenv("ORV_INSTRUMENTATION", "1", 1);
  Configure("");
  auto made = SetupInstrumentation();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, nullptr);
  // The whole list is compared, so a "Sending stats to" line before the check would fail here too.
  EXPECT_EQ(logged_, std::vector<std::string>{std::string(kNoConnectionString)});
  EXPECT_FALSE(Instrument().HasSinks());
}

TEST_F(SetupInstrumentationTest, AnAddressThatDoesNotResolveIsAnError) {
  ::setenv("ORV_INSTRUMENTATION", "1", 1);
  // The port is not a number, so the sink cannot be made and the error carries the kSinkFailed
  // prefix.
  Configure("127.0.0.1:notaport");
  auto made = SetupInstrumentation();
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().message.starts_with(kSinkFailed)) << made.error().message;
  EXPECT_FALSE(Instrument().HasSinks());
}

TEST_F(SetupInstrumentationTest, TheSinkJoinsTheStreamAndTheMonitorReportsZeroPauses) {
  test_support::UdpListener statsd;
  ::setenv("ORV_INSTRUMENTATION", "1", 1);
  Configure(statsd.address(), "dash");
  auto made = SetupInstrumentation();
  ASSERT_TRUE(made.has_value()) << made.error().message;
  ASSERT_NE(*made, nullptr);
  EXPECT_EQ(logged_,
            (std::vector<std::string>{
                "Sending stats to: " + statsd.address() + " with prefix: dash",
                "StatsD instrumentation sink started", "Starting application monitoring..."}));
  // The monitor's first round comes at once, in its order, each gauge first without the job.
  ASSERT_TRUE(statsd.WaitForLine("dash.GCActivity.pauses_quantile_max:0|g"));
  // The line waited for above is the last of the round, so the nine before it should be in by now.
  const std::vector<std::string> want = {
      "dash.pauses_quantile_min:0|g", "dash.GCActivity.pauses_quantile_min:0|g",
      "dash.pauses_quantile_25:0|g",  "dash.GCActivity.pauses_quantile_25:0|g",
      "dash.pauses_quantile_50:0|g",  "dash.GCActivity.pauses_quantile_50:0|g",
      "dash.pauses_quantile_75:0|g",  "dash.GCActivity.pauses_quantile_75:0|g",
      "dash.pauses_quantile_max:0|g", "dash.GCActivity.pauses_quantile_max:0|g"};
  auto lines = statsd.Lines();
  ASSERT_GE(lines.size(), want.size());
  // Only the first ten lines are compared, since a later round may already have added more.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + want.size()), want);

  // Each event is counted once without the job and once with it: the organisation's event arrives
  // both as "dash.<id>.LoggedIn" and as "dash.DashboardUserLogin.<id>.LoggedIn".
  RecordSignIn("DashboardUserLogin", "5f1e0c0a9d1b2c3d4e5f6a7b");
  for (const char* line :
       {"dash.DashboardUserLogin.LoggedInCount:1|c", "dash.5f1e0c0a9d1b2c3d4e5f6a7b.LoggedIn:1|c",
        "dash.DashboardUserLogin.5f1e0c0a9d1b2c3d4e5f6a7b.LoggedIn:1|c"}) {
    EXPECT_TRUE(statsd.WaitForLine(line)) << line;
  }
  // Destroying the object must take the sink off the stream, which outlives this test.
  made->reset();
  EXPECT_FALSE(Instrument().HasSinks());
}

}  // namespace
}  // namespace orv::dashboard::services
