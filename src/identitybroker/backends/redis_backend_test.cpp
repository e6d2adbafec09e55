/*
 * Tests the Redis store against test servers: a single node, a sentinel set and a cluster. Most
 * tests hand a ready client to the store with SetDb, and one goes through Init instead. Raw
 * commands sent to the server check what was stored or plant entries the store did not write. The
 * mapping from configuration to client settings is tested without a server.
 */
#include "identitybroker/backends/redis_backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/quelp/profile.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::identitybroker::backends {
namespace {

namespace redis = platform::redis;
using test_support::CapturedEntries;

std::shared_ptr<redis::Client> ClientFor(const test_support::RedisServer& server) {
  redis::Options options;
  options.addrs = {server.address()};
  return redis::NewClient(options);
}

// Uses SetDb, so Init is not called and the configuration plays no part in these tests.
std::unique_ptr<RedisBackend> StoreOver(std::shared_ptr<redis::Client> client,
                                        std::string prefix = "identity-cache") {
  auto store = std::make_unique<RedisBackend>();
  store->KeyPrefix = std::move(prefix);
  store->SetDb(std::move(client));
  return store;
}

// SCAN promises no order, so listings are sorted on both sides before they are compared.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(RedisBackend, TextRoundTripsUnderPrefixedKeyWithoutExpiry) {
  test_support::RedisServer server;
  auto store = StoreOver(ClientFor(server));
  ASSERT_TRUE(store->SetKey("p1-user@github.com", "org-ignored", std::string("tok \"1\"")));
  // Prefix and key are joined without a separator. The value is stored as JSON text, so the server
  // holds the outer quotes and the escaped inner ones.
  EXPECT_EQ(server.Command({"GET", "identity-cachep1-user@github.com"}), R"("tok \"1\"")");
  // TTL answers -1 for a key that exists and has no expiry; a missing key would give -2.
  EXPECT_EQ(server.Command({"TTL", "identity-cachep1-user@github.com"}), "-1");
  std::string got;
  ASSERT_TRUE(store->GetKey("p1-user@github.com", "", got));
  EXPECT_EQ(got, "tok \"1\"");
}

TEST(RedisBackend, MissingKeyIsNilOnGetAndNoErrorOnDelete) {
  test_support::RedisServer server;
  auto store = StoreOver(ClientFor(server));
  std::string target = "kept";
  auto got = store->GetKey("absent", "", target);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "redis: nil");
  EXPECT_TRUE(got.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(target, "kept");
  // The same absent key that fails GetKey deletes without error, as DEL merely counts zero removed
  // keys.
  EXPECT_TRUE(store->DeleteKey("absent", ""));
}

TEST(RedisBackend, InvalidJsonEntryFailsGetKey) {
  test_support::RedisServer server;
  // Planted directly on the server, because SetKey would have encoded the value as valid JSON. The
  // entry is found, and it is the decoding that fails.
  server.Command({"SET", "pfxbad", "{not json"});
  auto store = StoreOver(ClientFor(server), "pfx");
  quelp::Profile p;
  EXPECT_FALSE(store->GetKey("bad", "", p));
}

TEST(RedisBackend, GetAllReturnsStoredTextsAndNothingWhenEmpty) {
  test_support::RedisServer server;
  // Lies outside the prefix, so it must appear in no listing below, and the store counts as empty
  // although the server is not.
  server.Command({"SET", "otherkey", "\"not ours\""});
  auto store = StoreOver(ClientFor(server));
  {
    // An empty list alone would not tell an empty store from a failed fetch, since GetAll returns
    // the same for both; the absence of error entries does.
    CapturedEntries captured(log::Own());
    EXPECT_TRUE(store->GetAll("").empty());
    for (const auto& r : captured.Records())
      EXPECT_NE(r.level, orv::log::Level::Error) << r.message;
  }
  quelp::Profile p;
  p.ID = "p1";
  ASSERT_TRUE(store->SetKey("p1", "", p));
  ASSERT_TRUE(store->SetKey("t1", "", std::string("abc")));
  // GetAll gives the stored JSON texts, so the string abc comes back with its quotes, while
  // GetKeys gives keys without the prefix.
  EXPECT_EQ(Sorted(store->GetAll("")), Sorted({p.MarshalBinary(), "\"abc\""}));
  EXPECT_EQ(Sorted(*store->GetKeys()), Sorted({"p1", "t1"}));
  ASSERT_TRUE(store->DeleteKey("t1", ""));
  EXPECT_EQ(store->GetAll(""), std::vector<std::string>{p.MarshalBinary()});
}

TEST(RedisBackend, ListsKeysThroughSentinelClient) {
  test_support::RedisSentinelSet sentinel;
  redis::Options options;
  options.master_name = sentinel.master_name();
  options.addrs = sentinel.sentinel_addresses();
  // A fail-over client is not of the Cluster kind, so this listing takes the path of one scan and
  // one MGET.
  auto store = StoreOver(redis::NewFailoverClient(options));
  ASSERT_TRUE(store->SetKey("a", "", std::string("1")));
  ASSERT_TRUE(store->SetKey("b", "", std::string("2")));
  EXPECT_EQ(Sorted(*store->GetKeys()), Sorted({"a", "b"}));
  EXPECT_EQ(Sorted(store->GetAll("")), Sorted({"\"1\"", "\"2\""}));
}

TEST(RedisBackend, ClusterListingCoversEveryMasterAndFailsWhenOneFails) {
  test_support::RedisClusterSet cluster;
  redis::Options options;
  options.addrs = cluster.addresses();
  auto store = StoreOver(redis::NewClusterClient(options));
  std::vector<std::string> keys;
  // Thirty keys, k0 to k29, so that they fall into hash slots of more than one master.
  for (int i = 0; i < 30; ++i) keys.push_back(fmt::format("k{}", i));
  for (const auto& k : keys) ASSERT_TRUE(store->SetKey(k, "", k));
  // The keys really are spread over the masters.
  int masters_holding = 0;
  for (int i = 0; i < cluster.size(); ++i)
    masters_holding += cluster.node(i).Command({"DBSIZE"}) != "0";
  // If one master held all the keys, a listing that scanned a single node would pass unnoticed.
  ASSERT_GT(masters_holding, 1);

  EXPECT_EQ(Sorted(*store->GetKeys()), Sorted(keys));
  std::vector<std::string> values;
  for (const auto& k : keys) values.push_back("\"" + k + "\"");
  // With the keys spread over slots, this goes through the pipeline of single GETs.
  EXPECT_EQ(Sorted(store->GetAll("")), Sorted(values));

  CapturedEntries captured(log::Own());
  cluster.node(1).Kill();
  // The nodes still running could list their own keys, but a partial list must not pass for a full
  // one, so the result is nullopt.
  EXPECT_FALSE(store->GetKeys().has_value());
  EXPECT_GE(captured.Count("Error while fetching keys:"), 1);
}

TEST(RedisClientSettings, FollowConfiguration) {
  RedisConfig three;
  three.Hosts = {{"h1", "1"}, {"h2", "2"}, {"h3", "3"}};
  auto single = ClientSettingsFor(three);
  EXPECT_EQ(single.kind, RedisClientKind::Single);
  // Without EnableCluster only one of the three hosts is kept.
  ASSERT_EQ(single.options.addrs.size(), 1u);
  EXPECT_EQ(single.options.addrs[0].substr(0, 1), "h");
  // Timeout was left at 0, which is below 1 and so selects the default of 5 seconds.
  EXPECT_EQ(single.options.dial_timeout, std::chrono::seconds(5));
  EXPECT_EQ(single.options.read_timeout, std::chrono::seconds(5));

  three.EnableCluster = true;
  three.Timeout = 2;
  auto cluster = ClientSettingsFor(three);
  EXPECT_EQ(cluster.kind, RedisClientKind::Cluster);
  // The same three hosts now all stay, each joined with its port.
  EXPECT_EQ(Sorted(cluster.options.addrs), Sorted({"h1:1", "h2:2", "h3:3"}));
  EXPECT_EQ(cluster.options.write_timeout, std::chrono::seconds(2));

  RedisConfig one;
  one.Host = "localhost";
  one.Port = 6380;
  one.Database = 3;
  // EnableCluster stays false here; the master name alone selects the sentinel client.
  one.MasterName = "mymaster";
  one.UseSSL = true;
  one.SSLInsecureSkipVerify = true;
  auto sentinel = ClientSettingsFor(one);
  EXPECT_EQ(sentinel.kind, RedisClientKind::Sentinel);
  // Hosts is empty, so the single address comes from Host and Port.
  EXPECT_EQ(sentinel.options.addrs, std::vector<std::string>{"localhost:6380"});
  EXPECT_EQ(sentinel.options.db, 3);
  EXPECT_EQ(sentinel.options.master_name, "mymaster");
  EXPECT_TRUE(sentinel.options.tls.enabled);
  EXPECT_TRUE(sentinel.options.tls.insecure_skip_verify);
  EXPECT_EQ(sentinel.options.idle_timeout, std::chrono::seconds(240));
}

TEST(RedisBackend, InitBuildsClientFromFreeConfiguration) {
  test_support::RedisServer server;
  RedisBackend store;
  store.KeyPrefix = "x:";
  // The port goes in as a number, and the member RedisConfig does not know must not keep Host and
  // Port from being read. The raw GET proves that the client reached this very server.
  store.Init(record::Json{
      {"Host", "127.0.0.1"}, {"Port", server.port()}, {"MaxIdle", 10}, {"Unknown", true}});
  ASSERT_TRUE(store.SetKey("k", "", std::string("v")));
  EXPECT_EQ(server.Command({"GET", "x:k"}), "\"v\"");
}

}  // namespace
}  // namespace orv::identitybroker::backends
