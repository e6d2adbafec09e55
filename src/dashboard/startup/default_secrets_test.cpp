/*
 * Checks the default-secret warnings by running the check on two configurations and collecting
 * what the shared logger emits through a hook.
 */
#include "dashboard/startup/default_secrets.hpp"

#include <gtest/gtest.h>

#include "lib/log/logger.hpp"

namespace orv::dashboard::startup {
namespace {

TEST(DefaultSecrets, OneWarningPerDefaultNamingTheKeyOnly) {
  std::vector<std::string> warnings;
  auto& logger = orv::log::Get();
  // The logger is the process-wide one, so its output is silenced and the hook alone records the
  // entries.
  logger.SetSink([](std::string_view) {}, false);
  const auto hook =
      logger.AddHook({orv::log::Level::Warning},
                     [&](const orv::log::Record& r) { warnings.push_back(r.message); });
  config::Config conf;
  conf.OrvApi.Secret = std::string(kDefaultOrvApiSecret);
  conf.AdminSecret = "";                                    // empty never matches
  conf.NodeSecret = std::string(kDefaultNodeSecret) + " ";  // whole-text comparison
  CheckDefaultSecrets(conf);
  // Only the first secret matches: the empty one and the one with a trailing space differ from
  // their defaults.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Default orv_api_config.secret should be changed for production use.");
  // The secret's text must not leak into the log entry.
  EXPECT_EQ(warnings[0].find(kDefaultOrvApiSecret), std::string::npos);

  warnings.clear();
  conf.OrvApi.Secret = "changed";
  conf.AdminSecret = std::string(kDefaultAdminSecret);
  conf.NodeSecret = std::string(kDefaultNodeSecret);
  CheckDefaultSecrets(conf);
  // The order is that of the comparisons in CheckDefaultSecrets, admin before node.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Default admin_secret should be changed for production use.",
                          "Default shared_node_secret should be changed for production use."}));
  logger.RemoveHook(hook);  // it refers to this test's locals
}

}  // namespace
}  // namespace orv::dashboard::startup
