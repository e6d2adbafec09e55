/*
 * Tests load reports at two levels: a whole LoadReporter on a Redis server, with peers played by
 * messages published from outside, and TakeLoadReport called directly on a limiter. What was
 * accepted is read from the limiter's token value and server count. In the first test the own
 * report and the subscription must both be in place before a peer publishes.
 */
#include "gatewaylib/node/load_reports.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gatewaylib/notify/redis_notifier.hpp"
#include "lib/record/json_text.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::node {
namespace {

// A peer's report as it publishes it, signed with `secret`.
std::string PeerReport(const std::string& id, const std::string& tags_hash,
                       const std::string& secret) {
  notify::Notification n{.Command = std::string(kNodeLoadReport),
                         .Payload = record::ToJson(LoadReport{
                             .HostName = "peer", .ID = id, .LoadPerSec = 7, .TagHash = tags_hash})};
  EXPECT_TRUE(n.Sign(secret));
  return record::ToJson(n);
}

template <class Pred>
bool Eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked once more, so that a condition met during the last sleep still counts.
  return pred();
}

TEST(LoadReporter, OwnReportThenPeersOfTheGroupSetTheTokenValue) {
  test_support::RedisServer redis;
  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto cluster =
      std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "", false);
  config::Config conf;
  conf.NodeSecret = "node-secret";
  conf.HostName = "here";
  // The reverse of the order used for the peers' group below: they match only because TagHash
  // sorts.
  conf.DBAppConfOptions.Tags = {"b", "a"};
  auto drl = std::make_shared<ratelimit::DRL>();
  // Declared after the Redis server, so its threads end while that still runs.
  LoadReporter reporter(conf, "n1", drl, cluster);
  // Peers' reports are refused until the limiter has this node's own, so that one is awaited
  // first.
  ASSERT_TRUE(Eventually([&] { return drl->CurrentTokenValue() == 100; })) << "own report";
  // Redis keeps no published messages for late subscribers: a report sent before the subscription
  // would be lost. The reply ends with the channel's subscriber count.
  ASSERT_TRUE(Eventually([&] {
    return redis.Cli({"PUBSUB", "NUMSUB", std::string(notify::kClusterChannel)}).ends_with("1");
  }));

  const std::string group = TagHash({"a", "b"});
  auto publish = [&](const std::string& text) {
    redis.Cli({"PUBLISH", std::string(notify::kClusterChannel), text});
  };
  publish(PeerReport("p1", group, "node-secret"));
  publish(PeerReport("p2", group, "node-secret"));
  // Two peers and this node make three servers, which takes the value from 100 to 300.
  EXPECT_TRUE(Eventually([&] { return drl->CurrentTokenValue() == 300; }))
      << drl->CurrentTokenValue();
  // Another group, a wrong signature: neither counts.
  publish(PeerReport("p3", TagHash({"c"}), "node-secret"));
  publish(PeerReport("p4", group, "other-secret"));
  // A refusal changes nothing that could be waited for, so a fixed time is given for both messages
  // to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(drl->ServerCount(), 3u);
  EXPECT_EQ(drl->CurrentTokenValue(), 300);
}

TEST(TakeLoadReport, RefusalsOfTheLimiterAndWhatIsNoReport) {
  ratelimit::DRL drl;
  // The limiter knows its own id but has had no report for it yet, which makes p1's report early.
  drl.SetThisServerID("n1|here");
  auto report = [](const std::string& id, const std::string& group) {
    notify::Notification n{
        .Command = std::string(kNodeLoadReport),
        .Payload = record::ToJson(LoadReport{.HostName = "h", .ID = id, .TagHash = group})};
    EXPECT_TRUE(n.Sign("s"));
    return n;
  };
  auto early = TakeLoadReport(report("p1", "g"), drl, "s");
  // The outer value says that it was a load report, the inner status that the limiter refused it.
  ASSERT_TRUE(early && !*early);
  EXPECT_EQ(early->error().message, ratelimit::kDRLNoCurrentHost);
  notify::Notification other{.Command = "KeySpaceUpdateNotification", .Payload = "k"};
  // Unsigned, yet nullopt and not a permission error, because the command is looked at first.
  EXPECT_FALSE(TakeLoadReport(other, drl, "s").has_value());
  EXPECT_EQ(TagHash({"x", "y"}), TagHash({"y", "x"}));
  EXPECT_NE(TagHash({"x", "y"}), TagHash({"xy"}));
}

}  // namespace
}  // namespace orv::gatewaylib::node
