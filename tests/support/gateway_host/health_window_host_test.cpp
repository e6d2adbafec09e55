// The APIs' health windows as a node writes them on the request path, over a real Redis.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {
namespace {

// The number of members of a window once its count has held still for a moment (samples are
// written by a background task, after the answer).
std::string SettledCount(const RedisServer& redis, const std::string& key) {
  std::string count = redis.Cli({"ZCARD", key});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count == "0" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    count = redis.Cli({"ZCARD", key});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return redis.Cli({"ZCARD", key});
}

TEST_F(GatewayHost, ABlockedRequestAddsOneMemberToItsHealthWindow) {
  PatchConf({{"health_check", {{"enable_health_checks", true}, {"health_check_value_timeouts", 60}}}});
  // A keyed API asked without a key.
  WriteApi("keyed.json", "keyed", "/keyed/", {{"use_keyless", false}});
  WriteApi("open.json", "open", "/open/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  EXPECT_EQ(Get(host.url() + "/open/x").status, 200);
  EXPECT_EQ(Get(host.url() + "/keyed/x").status, 401);
  EXPECT_EQ(SettledCount(redis_, "keyed.BlockedRequest"), "1");
  EXPECT_EQ(redis_.Cli({"ZCARD", "open.BlockedRequest"}), "0") << "a request that passes is not blocked";
  EXPECT_GT(std::stoi(redis_.Cli({"TTL", "keyed.BlockedRequest"})), 0) << "the window expires";
}

TEST_F(GatewayHost, NoHealthWindowWithHealthChecksOff) {
  WriteApi("keyed.json", "keyed", "/keyed/", {{"use_keyless", false}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  EXPECT_EQ(Get(host.url() + "/keyed/x").status, 401);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(redis_.Cli({"EXISTS", "keyed.BlockedRequest"}), "0");
}

}  // namespace
}  // namespace orv::test_support
