/*
 * Exercises the node-ID pool against a Redis server, comparing the complete contents of the set
 * after each step. The table tests state ages in seconds and turn them into scores relative to a
 * fixed time, so the limits of 5 and 10 seconds can be hit exactly. Seeding goes through raw ZADD
 * commands, independent of the code under test. The last two tests make Redis refuse writes or
 * stop altogether to reach the error paths.
 */
#include "dashboard/gatewaylink/node_id_pool.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/support/dashboard/link_fixture.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using namespace std::chrono_literals;

using services::NodeIDConn;
using testing::LinkTest;

// Handed to the *At forms as the current time, which keeps the results independent of the clock.
constexpr std::int64_t kNow = 1'700'000'000;

// Adds a direct view of the stored set to the link fixture, so that tests check what Redis holds
// and not what the pool functions report.
class NodeIDPoolTest : public LinkTest {
 protected:
  // Member -> score, as Redis holds the pool.
  std::map<std::string, std::int64_t> Pool() const {
    // The key is spelled out with the connection's prefix because this command goes to the server
    // directly, not through NodeIDConn.
    auto reply = redis_.Command({"ZRANGE", "orv-nodeid-prefixnode-ids", "0", "-1", "WITHSCORES"});
    std::map<std::string, std::int64_t> pool;
    std::istringstream lines(reply);
    std::string member, score;
    // The reply alternates member and score lines, hence two reads per round.
    while (std::getline(lines, member) && std::getline(lines, score))
      pool[member] = std::stoll(score);
    return pool;
  }
};

TEST_F(NodeIDPoolTest, LeaseTakesTheIdleLongestAndKeepsTheRestSpare) {
  struct Case {
    std::string name;
    std::map<std::string, std::int64_t> pool;  // member -> age in seconds
    std::string host;
    std::string leased;                         // empty: "No nodes available"
    std::map<std::string, std::int64_t> after;  // member -> age in seconds
  };
  // Rows sit on both sides of the limit: age 10 is leased while age 9 stays. Members written back
  // have age 10 whatever they had before, so "b" goes from 20 to 10. For equal scores Redis sorts
  // by member name, which makes "n1" come before "n2".
  const std::vector<Case> cases = {
      {"oldest leased, other written back",
       {{"a|h1", 60}, {"b", 20}},
       "h2",
       "a",
       {{"a|h2", 0}, {"b", 10}}},
      {"nothing spare", {{"a|h1", 9}, {"b", 0}}, "h2", "", {{"a|h1", 9}, {"b", 0}}},
      {"exactly ten seconds is spare",
       {{"c|h1", 10}, {"d", 9}},
       "h3",
       "c",
       {{"c|h3", 0}, {"d", 9}}},
      {"empty host writes the bare id", {{"e|h1", 30}}, "", "e", {{"e", 0}}},
      {"more than one bar is one id", {{"x|y|z", 30}}, "h4", "x|y|z", {{"x|y|z|h4", 0}}},
      {"equal scores go by name", {{"n2", 15}, {"n1", 15}}, "h5", "n1", {{"n1|h5", 0}, {"n2", 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty set, or members left by the row before would be counted as
    // spare.
    redis_.Command({"DEL", "orv-nodeid-prefixnode-ids"});
    for (const auto& [member, age] : c.pool) {
      redis_.Command({"ZADD", "orv-nodeid-prefixnode-ids", std::to_string(kNow - age), member});
    }
    auto leased = GetSpareNodeAt(NodeIDConn, c.host, kNow);
    if (c.leased.empty()) {
      ASSERT_FALSE(leased);
      EXPECT_EQ(leased.error().message, "No nodes available");
    } else {
      ASSERT_TRUE(leased) << leased.error().message;
      EXPECT_EQ(*leased, c.leased);
    }
    std::map<std::string, std::int64_t> expected;
    for (const auto& [member, age] : c.after) expected[member] = kNow - age;
    // Comparing whole maps also catches a member left behind, such as "a|h1" beside "a|h2".
    EXPECT_EQ(Pool(), expected);
  }
}

TEST_F(NodeIDPoolTest, LiveNodesAreThoseSeenInTheLastFiveSeconds) {
  SetNodePingTo(NodeIDConn, "n5", "h", kNow - 5);
  SetNodePingTo(NodeIDConn, "n6", "h", kNow - 6);
  SetNodePingTo(NodeIDConn, "n0", "", kNow);
  SetNodePingTo(NodeIDConn, "n3", "h", kNow - 3);
  auto live = GetLiveNodesAt(NodeIDConn, kNow);
  ASSERT_TRUE(live) << live.error().message;
  // "n6" is one second too old. The rest come in order of score, not in the order they were
  // pinged.
  EXPECT_EQ(*live, (std::vector<std::string>{"n5|h", "n3|h", "n0"}));

  // A ping refreshes the member; ageing it a day makes it spare at once.
  redis_.Command({"DEL", "orv-nodeid-prefixnode-ids"});
  SetNodePing(NodeIDConn, "n6", "h");
  // The member was pinged just now, so its score is above now - 10 and nothing is spare.
  EXPECT_FALSE(GetSpareNode(NodeIDConn, "h9"));
  // One second of slack covers the clock ticking over between the ping and this check.
  EXPECT_GE(Pool()["n6|h"], UnixNow() - 1);
  SetNodePingTo(NodeIDConn, "n6", "h", UnixNow() - 86400);
  auto leased = GetSpareNode(NodeIDConn, "h9");
  ASSERT_TRUE(leased) << leased.error().message;
  EXPECT_EQ(*leased, "n6");
}

TEST_F(NodeIDPoolTest, FillAddsOnlyTheIdsThePoolDoesNotHold) {
  struct Case {
    std::string name;
    std::map<std::string, std::int64_t> pool;  // member -> age in seconds
    std::int64_t allowed;
    std::int64_t added;
    std::map<std::string, std::int64_t> after;  // member -> age in seconds
  };
  // In the second row "node-1|h1" and "node-3|h2" count as holding their ids, so of four allowed
  // only "node-4" is added. In the third, "node-1|a|b" is read as an id of its own, so "node-1" is
  // still absent and gets added. An allowance of 0 adds nothing and removes nothing.
  const std::vector<Case> cases = {
      {"empty pool", {}, 2, 2, {{"node-1", 10}, {"node-2", 10}}},
      {"leased, live and bare ids stay as they are",
       {{"node-1|h1", 0}, {"node-2", 500}, {"node-3|h2", 90}},
       4,
       1,
       {{"node-1|h1", 0}, {"node-2", 500}, {"node-3|h2", 90}, {"node-4", 10}}},
      {"a member with more than one bar is an id of its own",
       {{"node-1|a|b", 0}},
       1,
       1,
       {{"node-1|a|b", 0}, {"node-1", 10}}},
      {"other ids are kept, none taken away",
       {{"gw7", 3}, {"node-9", 40}},
       0,
       0,
       {{"gw7", 3}, {"node-9", 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    redis_.Command({"DEL", "orv-nodeid-prefixnode-ids"});
    for (const auto& [member, age] : c.pool) {
      redis_.Command({"ZADD", "orv-nodeid-prefixnode-ids", std::to_string(kNow - age), member});
    }
    auto added = FillNodeIDPoolAt(NodeIDConn, c.allowed, kNow);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(*added, c.added);
    std::map<std::string, std::int64_t> expected;
    for (const auto& [member, age] : c.after) expected[member] = kNow - age;
    EXPECT_EQ(Pool(), expected);
  }
  // A filled id is leased at once.
  redis_.Command({"DEL", "orv-nodeid-prefixnode-ids"});
  ASSERT_TRUE(FillNodeIDPool(NodeIDConn, 1));
  auto leased = GetSpareNode(NodeIDConn, "h1");
  ASSERT_TRUE(leased) << leased.error().message;
  EXPECT_EQ(*leased, "node-1");
  EXPECT_EQ(FillNodeIDPool(NodeIDConn, 1).value(), 0);  // held by h1 now
}

TEST_F(NodeIDPoolTest, FailedLeaseWriteTriesToPutEveryMemberBack) {
  // Both members are older than 10 seconds, so both are taken out and both have to be written
  // back.
  SetNodePingTo(NodeIDConn, "a", "h1", kNow - 60);
  SetNodePingTo(NodeIDConn, "b", "", kNow - 20);
  // Reading and removing still work; every ZADD is refused.
  redis_.Command({"ACL", "SETUSER", "default", "-zadd"});
  auto leased = GetSpareNodeAt(NodeIDConn, "h2", kNow);
  // The right is restored before any assertion, since a failing ASSERT leaves the test at once and
  // would keep ZADD refused.
  redis_.Command({"ACL", "SETUSER", "default", "+zadd"});
  ASSERT_FALSE(leased);
  int write_backs = 0;
  for (const auto& line : log_->All()) {
    // The combined write fails first, then each member is tried in a command of its own, giving
    // one log line per member.
    if (line.starts_with("Problem re-inserting node IDs: ")) ++write_backs;
  }
  EXPECT_EQ(write_backs, 2);  // "a|h1" and "b", the leased one included
}

TEST_F(NodeIDPoolTest, RedisFailuresAreReturnedOrLogged) {
  // With the server gone, the ping can only log its failure, while the functions with a Result
  // must return an error.
  redis_.Stop();
  SetNodePing(NodeIDConn, "a", "h1");
  EXPECT_TRUE(log_->Contains("Failed to add NodeID to register: "));
  EXPECT_FALSE(GetLiveNodes(NodeIDConn));
  EXPECT_FALSE(GetSpareNode(NodeIDConn, "h1"));
  EXPECT_TRUE(log_->Contains("Multi command failed: "));
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink
