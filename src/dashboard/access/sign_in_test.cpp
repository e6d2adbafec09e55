/*
 * Checks the sign-in throttle against a running Redis, and the choice of the counter name without
 * one. Failures are recorded through UserSessions, the same object CheckLoginFailureLimit reads
 * from, so limits, counters and messages are tested together. One test stops the server to see how
 * sign-in behaves when the counters cannot be read.
 */
#include "dashboard/access/sign_in.hpp"

#include <gtest/gtest.h>

#include "config/global.hpp"
#include "dashboard/access/sessions.hpp"
#include "tests/support/dashboard/redis_config_fixture.hpp"

namespace orv::dashboard::access {
namespace {

class SignIn : public services::testing::RedisConfigTest {
 protected:
  void SetUp() override {
    FlushRedis();
    Configure([](config::Config&) {});
  }
};

// The rows cover no limit, one failure below a limit, each limit reached alone, and both reached
// at once. In the last row both counters stand at 2 and the address message has to win.
TEST_F(SignIn, ThrottleRefusesAtTheLimitsAddressFirst) {
  struct Case {
    int user_limit;
    int ip_limit;
    int failures;
    std::string want;  // prefix of the refusal; empty: no refusal
  } cases[] = {
      {0, 0, 5, ""},
      {0, 3, 2, ""},
      {0, 3, 3, "You IP address reached limit of failed login attempts. Retry in "},
      {2, 0, 2, "You reached limit of failed login attempts. Retry in "},
      {2, 2, 2, "You IP address reached limit of failed login attempts. Retry in "},
  };
  for (const auto& c : cases) {
    // All rows use the same user and address, so failures left over from one row would push the
    // next over its limit.
    redis_->Command({"FLUSHALL"});
    Configure([&](config::Config& conf) {
      conf.Security.LoginFailureUsernameLimit = c.user_limit;
      conf.Security.LoginFailureIPLimit = c.ip_limit;
      conf.Security.LoginFailureExpiration = 120;
    });
    EXPECT_EQ(IsLoginFailureLimited(), c.user_limit > 0 || c.ip_limit > 0);
    for (int i = 0; i < c.failures; ++i) {
      // Each call raises the user counter and the address counter together, so the configured
      // limits alone decide which refusal appears.
      ASSERT_TRUE(UserSessions.TrackFailedLoginAttempt(LoginScope::Dashboard(), "ann@example.com",
                                                       "10.0.0.1", 120));
    }
    auto st = CheckLoginFailureLimit(LoginScope::Dashboard(), "ann@example.com", "10.0.0.1");
    std::string what = std::to_string(c.user_limit) + "/" + std::to_string(c.ip_limit);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << what << ": " << st.error().message;
      continue;
    }
    ASSERT_FALSE(st) << what;
    ASSERT_TRUE(st.error().message.starts_with(c.want)) << st.error().message;
    // The number is the counter's remaining lifetime.
    int seconds = std::stoi(st.error().message.substr(c.want.size()));
    // The attempts were recorded with 120 seconds; the lower bound allows for a slow run.
    EXPECT_GT(seconds, 100) << st.error().message;
    EXPECT_LE(seconds, 120) << st.error().message;
    EXPECT_TRUE(st.error().message.ends_with(" seconds"));
    // Another user from another address is not held back.
    EXPECT_TRUE(CheckLoginFailureLimit(LoginScope::Dashboard(), "bob@example.com", "10.0.0.2"))
        << what;
  }
}

// Every spelling the account look-up takes for an account shares the account's counter; a
// name that reaches no account is counted as typed, letter case aside.
TEST(LoginCounterNames, AreTheAccountsWhateverTheSpelling) {
  // An empty account means the look-up found none, and the typed name is counted. In the third row
  // both sides have capitals and the result is still lower case. The last row begins with a
  // non-ASCII capital, whose two bytes must come through unchanged.
  const struct {
    const char* typed;
    const char* account;
    const char* counted;
  } cases[] = {
      {"ann@example.com", "ann@example.com", "ann@example.com"},
      {"ANN@EXAMPLE.COM", "ann@example.com", "ann@example.com"},
      {"Ann@Example.com", "Ann@example.COM", "ann@example.com"},
      {"ann@example.com", "Ann@Example.com", "ann@example.com"},
      {"Nobody@Example.com", "", "nobody@example.com"},
      {"\xc3\x84nn@example.com", "", "\xc3\x84nn@example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginCounterName(c.typed, c.account), c.counted) << c.typed << " / " << c.account;
  }
}

TEST_F(SignIn, CountersThatCannotBeReadRefuseEverySignIn) {
  Configure([](config::Config& conf) {
    conf.Security.LoginFailureUsernameLimit = 3;
    conf.Security.LoginFailureIPLimit = 0;
  });
  // Shows that the same limits let the user in while Redis runs, so the later refusal comes from
  // the stopped server.
  ASSERT_TRUE(CheckLoginFailureLimit(LoginScope::Dashboard(), "ann@example.com", "10.0.0.1"));
  // Until the server is started again the results are only collected. An ASSERT that failed in
  // between would leave the test at once, with Redis still stopped for the tests after it.
  redis_->Stop();
  auto refused = CheckLoginFailureLimit(LoginScope::Portal("org"), "ann@example.com", "10.0.0.1");
  // Without any limit nothing is read, and nothing refused.
  ConfigureRedis([](config::Config& conf) {
    conf.Security.LoginFailureUsernameLimit = 0;
    conf.Security.LoginFailureIPLimit = 0;
  });
  auto unlimited = CheckLoginFailureLimit(LoginScope::Dashboard(), "ann@example.com", "10.0.0.1");
  redis_->Start();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kUnavailable));
  EXPECT_EQ(refused.error().message, kSignInUnavailable);
  EXPECT_TRUE(unlimited) << unlimited.error().message;
}

}  // namespace
}  // namespace orv::dashboard::access
