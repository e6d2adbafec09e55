// The cluster client against three real cluster masters.
#include <gtest/gtest.h>

#include <set>

#include "platform/redis/client.hpp"
#include "platform/redis/slots.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::platform::redis {
namespace {

using namespace std::chrono_literals;
using test_support::RedisClusterSet;

class Cluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new RedisClusterSet(3); }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    for (int i = 0; i < cluster_->size(); ++i) cluster_->node(i).Command({"FLUSHALL"});
    Options options;
    options.addrs = {cluster_->addresses().front()};  // one seed is enough
    options.read_timeout = 2s;
    client_ = NewClusterClient(options);
  }

  // A key whose slot node `owner` holds, made by trying names.
  static std::string KeyOnNode(int owner, const std::string& stem) {
    const auto owners = cluster_->SlotOwners();
    for (int i = 0;; ++i) {
      std::string key = stem + std::to_string(i);
      if (owners[KeySlot(key)] == owner) return key;
    }
  }

  // How often node `n` answered with the given error code ("MOVED", "ASK") since the last
  // CONFIG RESETSTAT.
  static int Redirects(int n, const std::string& code) {
    const std::string stats = cluster_->node(n).Command({"INFO", "errorstats"});
    const std::string field = "errorstat_" + code + ":count=";
    auto at = stats.find(field);
    return at == std::string::npos ? 0 : std::atoi(stats.c_str() + at + field.size());
  }

  static RedisClusterSet* cluster_;
  std::shared_ptr<Client> client_;
};
RedisClusterSet* Cluster::cluster_ = nullptr;

TEST_F(Cluster, SlotsAgreeWithTheServer) {
  for (const std::string key : {"foo", "bar", "{user1000}.following", "foo{}{bar}", "a{b}c", "é"}) {
    auto slot = client_->Do({"CLUSTER", "KEYSLOT", key});
    ASSERT_TRUE(slot) << slot.error().message;
    EXPECT_EQ(slot->integer, KeySlot(key)) << key;
  }
}

TEST_F(Cluster, KeysLandOnEveryNodeAndReadBack) {
  std::vector<Command> writes;
  for (int i = 0; i < 300; ++i)
    writes.push_back({"SET", "key:" + std::to_string(i), std::to_string(i)});
  auto written = client_->Pipeline(writes);
  ASSERT_TRUE(written) << written.error().message;
  for (const auto& reply : *written) ASSERT_EQ(reply.str, "OK") << reply.Describe();

  int total = 0;
  for (int n = 0; n < cluster_->size(); ++n) {
    const int keys = std::stoi(cluster_->node(n).Command({"DBSIZE"}));
    EXPECT_GT(keys, 0) << "node " << n;
    total += keys;
  }
  EXPECT_EQ(total, 300);
  for (int i = 0; i < 300; i += 37) {
    EXPECT_EQ(client_->Do({"GET", "key:" + std::to_string(i)})->str, std::to_string(i));
  }

  // Every master lists its own share of the keys.
  auto masters = client_->Masters();
  ASSERT_TRUE(masters);
  ASSERT_EQ(masters->size(), 3u);
  std::set<std::string> seen;
  for (const auto& master : *masters) {
    auto keys = master->Do({"KEYS", "key:*"});
    ASSERT_TRUE(keys);
    for (const auto& key : keys->elements) seen.insert(key.str);
  }
  EXPECT_EQ(seen.size(), 300u);
}

TEST_F(Cluster, MultiKeyCommandsNeedOneSlot) {
  ASSERT_TRUE(client_->Do({"MSET", "{cart}a", "1", "{cart}b", "2"}));
  EXPECT_EQ(client_->Do({"MGET", "{cart}a", "{cart}b"})->elements.size(), 2u);
  auto tx = client_->Transaction({{"INCR", "{cart}a"}, {"EXPIRE", "{cart}a", "60"}});
  ASSERT_TRUE(tx) << tx.error().message;
  EXPECT_EQ((*tx)[0].integer, 2);

  auto apart = client_->Do({"MGET", KeyOnNode(0, "x"), KeyOnNode(1, "y")});
  ASSERT_FALSE(apart);
  EXPECT_TRUE(apart.error().Is(ErrorKind::kInvalidArgument));
  EXPECT_NE(apart.error().message.find("CROSSSLOT"), std::string::npos);
  auto tx_apart = client_->Transaction({{"INCR", KeyOnNode(0, "x")}, {"INCR", KeyOnNode(1, "y")}});
  ASSERT_FALSE(tx_apart);
  EXPECT_TRUE(tx_apart.error().Is(ErrorKind::kInvalidArgument));
}

TEST_F(Cluster, FollowsAskDuringAndMovedAfterASlotMigration) {
  const std::string old_key = KeyOnNode(0, "m");
  const int slot = KeySlot(old_key);
  const std::string tag_key = "{" + old_key + "}";  // hashes like old_key: same slot
  const std::string new_key = "{" + old_key + "}new";
  ASSERT_EQ(KeySlot(new_key), slot);
  ASSERT_TRUE(client_->Do({"SET", old_key, "old"}));  // the client now knows the slot map

  for (int n = 0; n < cluster_->size(); ++n) cluster_->node(n).Command({"CONFIG", "RESETSTAT"});

  cluster_->BeginSlotMigration(slot, 1);
  // The old owner still serves the key it holds; a key it lacks is sent on by ASK.
  EXPECT_EQ(client_->Do({"GET", old_key})->str, "old");
  auto asked = client_->Do({"SET", new_key, "new"});
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_EQ(Redirects(0, "ASK"), 1);
  EXPECT_EQ(cluster_->node(1).Command({"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)}), "1");

  cluster_->FinishSlotMigration(slot, 1);
  // The client's map still names node 0: MOVED must take it to node 1, for single commands,
  // pipelines and transactions alike; after one MOVED the map is reloaded.
  EXPECT_EQ(client_->Do({"GET", old_key})->str, "old");
  EXPECT_EQ(client_->Do({"GET", old_key})->str, "old");
  EXPECT_EQ(Redirects(0, "MOVED"), 1);
  auto piped = client_->Pipeline({{"GET", new_key}, {"GET", KeyOnNode(2, "z")}});
  ASSERT_TRUE(piped) << piped.error().message;
  EXPECT_EQ((*piped)[0].str, "new");
  EXPECT_TRUE((*piped)[1].IsNil());

  cluster_->BeginSlotMigration(slot, 2);
  cluster_->FinishSlotMigration(slot, 2);
  // The client may have refreshed its map in the background by now, so whether node 1 answers
  // MOVED is timing-dependent; what must hold is that the transaction lands on node 2.
  auto tx = client_->Transaction({{"SET", tag_key, "t"}, {"GET", old_key}});
  ASSERT_TRUE(tx) << tx.error().message;
  EXPECT_EQ((*tx)[1].str, "old");
  EXPECT_EQ(cluster_->node(2).Command({"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)}), "3");
}

TEST_F(Cluster, SubscriptionHearsPublishesFromAnyNode) {
  auto sub = client_->Subscribe({"cluster-news"});
  ASSERT_TRUE(sub) << sub.error().message;
  ASSERT_EQ((*sub)->Receive()->kind, Message::Kind::Subscribe);
  for (int n = 0; n < cluster_->size(); ++n) {
    cluster_->node(n).Command({"PUBLISH", "cluster-news", "from " + std::to_string(n)});
    auto message = (*sub)->Receive();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->payload, "from " + std::to_string(n));
  }
}

}  // namespace
}  // namespace orv::platform::redis
