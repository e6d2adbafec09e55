#include "gatewaylib/ratelimit/drl.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orv::gatewaylib::ratelimit {
namespace {

using namespace std::chrono_literals;

Server Node(std::string id, std::string tags = "group-a", std::int64_t load = 10) {
  return {.HostName = "host", .ID = std::move(id), .LoadPerSec = load, .TagHash = std::move(tags)};
}

TEST(DRL, ASingleNodeCostsTheRequestTokenValue) {
  DRL drl;
  drl.SetThisServerID("self|host");
  EXPECT_EQ(drl.Report(), "Error: server doesn't exist!");
  ASSERT_TRUE(drl.AddOrUpdateServer(Node("self")));
  EXPECT_EQ(drl.CurrentTokenValue(), 100);
  EXPECT_EQ(drl.Report(),
            "[Active Nodes]: 1 [Token Bucket Value]: 100 [Current Load p/s]: 10 "
            "[Current Load]: 1.000000");
}

TEST(DRL, PeersOfTheGroupRaiseTheTokenValueAndOthersAreRefused) {
  DRL drl;
  drl.SetThisServerID("self|host");
  auto early = drl.AddOrUpdateServer(Node("peer1"));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, kDRLNoCurrentHost);
  EXPECT_EQ(drl.ServerCount(), 0u);

  ASSERT_TRUE(drl.AddOrUpdateServer(Node("self", "group-a", 5)));
  ASSERT_TRUE(drl.AddOrUpdateServer(Node("peer1", "group-a", 7)));
  ASSERT_TRUE(drl.AddOrUpdateServer(Node("peer2", "group-a", 11)));
  EXPECT_EQ(drl.CurrentTokenValue(), 300);
  EXPECT_EQ(drl.CurrentTotal(), 23);

  auto foreign = drl.AddOrUpdateServer(Node("peer3", "group-b"));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, kDRLOtherTagGroup);
  EXPECT_EQ(drl.CurrentTokenValue(), 300);
  EXPECT_EQ(drl.ServerCount(), 3u);
}

TEST(DRL, ASilentNodeStopsCounting) {
  DRL drl(300ms, 100ms);
  drl.SetThisServerID("self|host");
  ASSERT_TRUE(drl.AddOrUpdateServer(Node("self", "group-a", 5)));
  ASSERT_TRUE(drl.AddOrUpdateServer(Node("peer1", "group-a", 7)));
  EXPECT_EQ(drl.CurrentTotal(), 12);
  EXPECT_EQ(drl.CurrentTokenValue(), 200);
  // The peer goes silent; this node keeps reporting. The cache's sweep (every second at the
  // least) drops the peer from the count.
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(drl.AddOrUpdateServer(Node("self", "group-a", 5)));
  }
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(drl.AddOrUpdateServer(Node("self", "group-a", 5)));
  EXPECT_EQ(drl.CurrentTotal(), 5);
  EXPECT_EQ(drl.CurrentTokenValue(), 100);
}

TEST(DRL, RoundHalvesUp) {
  EXPECT_EQ(Round(2.5, 0.5, 0), 3);
  EXPECT_EQ(Round(2.49, 0.5, 0), 2);
  EXPECT_EQ(Round(100 / (1.0 / 3.0), 0.5, 0), 300);
  EXPECT_DOUBLE_EQ(Round(1.234, 0.5, 2), 1.23);
}

TEST(TtlCache, ATtlOfZeroSweepsEverySecond) {
  TtlCache<int> cache(0s);
  EXPECT_EQ(cache.SweepPeriod(), std::chrono::seconds(1));
  cache.Set("a", 1);
  EXPECT_FALSE(cache.Get("a"));  // expired at once
  EXPECT_EQ(cache.Count(), 1u);  // until the sweep
  TtlCache<int> longer(std::chrono::seconds(4));
  EXPECT_EQ(longer.SweepPeriod(), std::chrono::seconds(4));
}

}  // namespace
}  // namespace orv::gatewaylib::ratelimit
