/*
 * Checks, case by case, how the secret, the lifetime and the secure flag of a configuration end up
 * in the portal's cookie options.
 */
#include "dashboard/startup/portal_sessions.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::startup {
namespace {

TEST(PortalSessions, TheStoreTakesItsKeyLifetimeAndSecureFlagFromTheConfiguration) {
  // 36 characters is accepted as a key, while the 35 of the last case is refused and leaves
  // signing_key empty.
  const std::string key(36, 'k');
  struct Case {
    const char* what;
    std::string secret;
    int lifetime;
    bool secure_cookies;
    std::string signing_key;
    // 2592000 seconds is 30 days, the default that stays when the configured lifetime is 0 or -5.
    std::chrono::seconds expected_lifetime;
  } cases[] = {
      {"defaults", key, 0, false, key, std::chrono::seconds(2592000)},
      {"a lifetime above 0 replaces the default", key, 600, true, key, std::chrono::seconds(600)},
      {"a lifetime below 0 does not", key, -5, false, key, std::chrono::seconds(2592000)},
      {"no secret", "", 0, false, "", std::chrono::seconds(2592000)},
      {"a secret too short to sign with", std::string(35, 'k'), 0, false, "",
       std::chrono::seconds(2592000)},
  };
  for (const auto& c : cases) {
    config::Config conf;
    conf.PortalSessionSecret = c.secret;
    conf.PortalSessionLifetime = c.lifetime;
    conf.HostConfig.SecureCookies = c.secure_cookies;
    auto options = PortalCookieOptions(conf);
    EXPECT_EQ(options.signing_key, c.signing_key) << c.what;
    EXPECT_EQ(options.lifetime, c.expected_lifetime) << c.what;
    EXPECT_EQ(options.secure, c.secure_cookies) << c.what;
    // Expected in every case, because no configuration value turns it off.
    EXPECT_TRUE(options.http_only) << c.what;
  }
}

}  // namespace
}  // namespace orv::dashboard::startup
