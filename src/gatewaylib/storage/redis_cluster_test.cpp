#include "gatewaylib/storage/redis_cluster.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "gatewaylib/storage/key_hash.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::storage {
namespace {

std::shared_ptr<platform::redis::Client> ClientOf(const test_support::RedisServer& redis) {
  platform::redis::Options options;
  options.addrs = {redis.address()};
  return platform::redis::NewClient(options);
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(RedisStorage, KeysAndListsLiveUnderThePrefix) {
  test_support::RedisServer redis;
  RedisCluster store(ClientOf(redis), "cert-");

  ASSERT_TRUE(store.SetKey("raw-a", "pem a", 0));
  ASSERT_TRUE(store.SetKey("raw-b", "pem b", 30));
  EXPECT_EQ(redis.Command({"GET", "cert-raw-a"}), "pem a");
  EXPECT_EQ(redis.Command({"TTL", "cert-raw-a"}), "-1");
  int ttl = std::stoi(redis.Command({"TTL", "cert-raw-b"}));
  EXPECT_TRUE(ttl == 30 || ttl == 29) << ttl;
  EXPECT_EQ(store.GetKey("raw-a").value_or("?"), "pem a");
  auto missing = store.GetKey("raw-c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kErrKeyNotFoundText);
  EXPECT_TRUE(missing.error().Is(kKindNotFound));
  EXPECT_EQ(store.Exists("raw-a").value_or(false), true);
  EXPECT_EQ(store.Exists("raw-c").value_or(true), false);

  redis.Command({"SET", "other-raw-x", "not ours"});
  EXPECT_EQ(Sorted(store.GetKeys("raw-")), (std::vector<std::string>{"raw-a", "raw-b"}));
  EXPECT_EQ(Sorted(store.GetKeys("")), (std::vector<std::string>{"raw-a", "raw-b"}));

  store.AppendToSet("org-index", "raw-a");
  store.AppendToSet("org-index", "raw-b");
  store.AppendToSet("org-index", "raw-a");
  EXPECT_EQ(redis.Command({"LRANGE", "cert-org-index", "0", "-1"}), "raw-a\nraw-b\nraw-a");
  EXPECT_EQ(store.GetListRange("org-index", 0, -1).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"raw-a", "raw-b", "raw-a"}));
  EXPECT_EQ(store.GetListRange("org-index", 1, 1).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"raw-b"}));
  ASSERT_TRUE(store.RemoveFromList("org-index", "raw-a"));
  EXPECT_EQ(store.GetListRange("org-index", 0, -1).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"raw-b"}));
  EXPECT_TRUE(store.GetListRange("no-list", 0, -1).value_or(std::vector<std::string>{"x"}).empty());

  EXPECT_TRUE(store.DeleteKey("raw-a"));
  EXPECT_FALSE(store.DeleteKey("raw-a"));
  EXPECT_EQ(redis.Command({"EXISTS", "cert-raw-a"}), "0");

  // The scan pattern is raw: without the prefix it does not reach this store's keys.
  EXPECT_TRUE(store.DeleteScanMatch("raw-*"));
  EXPECT_EQ(redis.Command({"EXISTS", "cert-raw-b"}), "1");
  EXPECT_TRUE(store.DeleteScanMatch("cert-raw-*"));
  EXPECT_EQ(redis.Command({"EXISTS", "cert-raw-b"}), "0");
  EXPECT_EQ(redis.Command({"EXISTS", "other-raw-x"}), "1");
}

TEST(RedisStorage, HashedNamesAreStoredAndListedAsDigests) {
  test_support::RedisServer redis;
  RedisCluster store(ClientOf(redis), "apikey-", true);
  ASSERT_TRUE(store.SetKey("abc", "session", 0));
  EXPECT_EQ(redis.Command({"GET", "apikey-" + HashStr("abc")}), "session");
  EXPECT_EQ(store.GetKey("abc").value_or(""), "session");
  EXPECT_EQ(store.GetKeys(""), std::vector<std::string>{HashStr("abc")});
}

TEST(RedisStorage, WithoutAClientEverythingAnswersAsRedisDown) {
  RedisCluster store(nullptr, "cert-");
  EXPECT_EQ(store.GetKey("a").error().message, kErrRedisIsDownText);
  EXPECT_TRUE(store.SetKey("a", "b", 0).error().Is(kKindUnavailable));
  EXPECT_FALSE(store.Exists("a"));
  EXPECT_FALSE(store.GetListRange("a", 0, -1));
  EXPECT_FALSE(store.RemoveFromList("a", "b"));
  EXPECT_FALSE(store.DeleteKey("a"));
  EXPECT_FALSE(store.DeleteScanMatch("*"));
  EXPECT_TRUE(store.GetKeys("").empty());
  store.AppendToSet("a", "b");  // logged only
}

TEST(RedisStorage, KeyListingCoversEveryClusterMaster) {
  test_support::RedisClusterSet cluster;
  platform::redis::Options options;
  options.addrs = cluster.addresses();
  RedisCluster store(platform::redis::NewClusterClient(options), "cert-");
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("raw-" + std::to_string(i));
    ASSERT_TRUE(store.SetKey(names.back(), "v", 0));
  }
  EXPECT_EQ(Sorted(store.GetKeys("raw-")), Sorted(names));
}

}  // namespace
}  // namespace orv::gatewaylib::storage
