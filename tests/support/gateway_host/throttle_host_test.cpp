// Throttled retries on a running node: a key that waits for its retries holds no thread, so
// the node goes on answering other keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/gateway_host/keyed_host_fixture.hpp"

namespace orv::test_support {
namespace {

using ThrottleHost = KeyedGatewayHost;

TEST_F(ThrottleHost, AThrottledKeyLeavesTheNodeToOtherKeys) {
  WriteApi("t.json", "t", "/t/",
           {{"use_keyless", false}, {"use_standard_auth", true}, {"org_id", "org1"}});
  const auto write_key = [&](const std::string& key, double rate, double per) {
    gatewaylib::user::SessionState s;
    s.OrgID = "org1";
    s.Rate = rate;
    s.Per = per;
    s.QuotaMax = -1;
    s.ThrottleRetryLimit = 5;
    s.ThrottleInterval = 3;
    s.AccessRights["t"].APIID = "t";
    s.AccessRights["t"].Versions = {"Default"};
    ASSERT_TRUE(keys_->UpdateSession(key, s, 0, false));
  };
  write_key("org1busy", 1, 600);
  write_key("org1other", 100, 1);
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  ASSERT_EQ(Get(host.url() + "/t/first", {{"Authorization", "org1busy"}}).status, 200);

  // More throttled requests than the node has workers, each of which would wait 15 s.
  constexpr int kThrottled = 80;
  std::atomic<int> answered{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> busy;
  for (int i = 0; i < kThrottled; ++i) {
    busy.emplace_back([&] {
      try {
        auto answer = Get(host.url() + "/t/busy", {{"Authorization", "org1busy"}});
        ++answered;
        if (answer.status == 429) ++refused;
      } catch (const std::exception&) {  // no answer in the client's time: counted as none
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A key the node has not seen yet: read from the key store, off the I/O thread.
  const auto started = std::chrono::steady_clock::now();
  auto other = Get(host.url() + "/t/other", {{"Authorization", "org1other"}});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_LT(took, std::chrono::seconds(5)) << "the other key waited for the throttled one";
  for (auto& thread : busy) thread.join();
  // Every throttled request is answered: refused once its retries ran out, or at once when
  // too many of the key's requests were waiting already.
  EXPECT_EQ(answered.load(), kThrottled);
  EXPECT_EQ(refused.load(), kThrottled);
}

}  // namespace
}  // namespace orv::test_support
