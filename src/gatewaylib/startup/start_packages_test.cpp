/*
 * Checks the checkup's defaults, then runs the start-up step under several configurations and
 * compares the captured log lines with expected counts. The last part sends one request through
 * successive proxy lists to show when its real address changes. What the step installs is
 * process-wide, so the order of those calls matters: a later check can rest on what an earlier
 * call left in place.
 */
#include "gatewaylib/startup/start_packages.hpp"
#include "gatewaylib/trace/manager.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/request/real_ip.hpp"
#include "platform/process/cpus.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::startup {
namespace {

TEST(StartupPackages, CheckupDefaultsHoldTheBuiltInSecretAndThePoolSize) {
  const auto& defaults = CheckupDefaults();
  EXPECT_EQ(defaults.Secret, kBuiltInDefaultSecret);
  EXPECT_EQ(defaults.NodeSecret, kBuiltInDefaultSecret);
  EXPECT_EQ(defaults.AnalyticsConfig.PoolSize,
            static_cast<int>(platform::process::UsableCpus()));
}

TEST(StartupPackages, WarningsTrustedProxiesAndNamedErrors) {
  struct Case {
    const char* name;
    std::string secret;
    std::string node_secret;
    bool tracing;
    std::string newrelic;
    int checkup_lines;
    std::vector<std::pair<std::string, int>> warned;  // text, lines that hold it
  };
  const std::string builtin(kBuiltInDefaultSecret);
  // Texts are matched as substrings. With both secrets at the default, "secret is still the
  // built-in default" counts 2, because the node_secret line contains it too, while "node_secret
  // is still" counts 1.
  const std::vector<Case> cases = {
      {"own secrets", "s1", "s2", false, "", 0, {}},
      {"default secrets",
       builtin,
       builtin,
       false,
       "",
       2,
       {{"secret is still the built-in default", 2}, {"node_secret is still", 1}}},
      {"tracer and New Relic asked for: no checkup warning",
       "s1",
       "s2",
       true,
       "app",
       0,
       {{"newrelic.app_name is set without newrelic.license_key", 1}}},
  };
  for (const auto& c : cases) {
    config::Config conf;
    conf.Secret = c.secret;
    conf.NodeSecret = c.node_secret;
    conf.Tracing.Enabled = c.tracing;
    conf.NewRelic.AppName = c.newrelic;
    // Made before the call so that its lines are captured, and anew for each case so that counts
    // do not add up.
    test_support::LogCapture log;
    ASSERT_TRUE(InitStartupPackages(conf)) << c.name;
    EXPECT_EQ(log.Count("checkup"), c.checkup_lines) << c.name << "\n" << log.Text();
    for (const auto& [text, lines] : c.warned) {
      EXPECT_EQ(log.Count(text), lines) << c.name << ": " << text;
    }
    EXPECT_EQ(log.Text().find(builtin), std::string::npos) << c.name;
    EXPECT_EQ(trace::Enabled(), c.tracing) << c.name;
    EXPECT_FALSE(trace::NewRelicEnabled()) << c.name << ": no licence key";
  }

  config::Config conf;
  conf.Secret = "s";
  conf.NodeSecret = "n";
  conf.TrustedProxies = {"10.0.0.0/8"};
  conf.OverrideMessages = {{"auth.key_not_found", {"Nope", 401}}};
  ASSERT_TRUE(InitStartupPackages(conf));
  EXPECT_EQ(middleware::OrvErrors()->size(), 6u);
  EXPECT_EQ(middleware::OrvErrors()->at("auth.key_not_found").Message, "Nope");
  platform::http::Request request;
  request.remote_addr = "10.2.3.4:80";
  request.headers.Set("X-Forwarded-For", "198.51.100.4, 10.2.3.4");
  EXPECT_EQ(request::RealIP(request), "198.51.100.4");

  // An IPv4 prefix has at most 32 bits, so /33 is refused before the installed list is replaced.
  conf.TrustedProxies = {"10.0.0.0/33"};
  auto refused = InitStartupPackages(conf);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("trusted_proxies"), std::string::npos);
  EXPECT_EQ(request::RealIP(request), "198.51.100.4");  // the earlier list stays
  // This call replaces the list; the peer is no longer trusted, so the header is ignored and the
  // connection's own address comes back without its port.
  ASSERT_TRUE(InitStartupPackages(config::Config{}));
  EXPECT_EQ(request::RealIP(request), "10.2.3.4");
}

}  // namespace
}  // namespace orv::gatewaylib::startup
