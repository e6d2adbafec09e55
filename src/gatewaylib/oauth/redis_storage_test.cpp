// The OAuth storage's own writes and removals against a real Redis.
#include "gatewaylib/oauth/redis_storage.hpp"
#include "gatewaylib/oauth/revocation.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// Each test gets a fresh fixture, with its own Redis member, so keys from one test are not seen by
// the next. Open must run first: storage_ is null until then.
class OAuthStorage : public ::testing::Test {
 protected:
  // Puts the same flag in the global config and in the "apikey-" session store, so both agree on
  // whether tokens are hashed. The OAuth store is opened unhashed either way, which lets tests
  // spell out its key names.
  void Open(bool hash_keys) {
    config::SetGlobal([&](config::Config& c) { c.HashKeys = hash_keys; });
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    auto client = platform::redis::NewClient(options);
    auto keys = std::make_shared<session::SessionManager>(
        std::make_shared<storage::RedisCluster>(client, "apikey-", hash_keys));
    storage_ = std::make_unique<RedisOsinStorage>(
        std::make_shared<storage::RedisCluster>(client, StoragePrefix("api1"), false), "org1",
        keys);
  }
  // The config is global and outlives the fixture, so without this reset hashed keys or token
  // lifetimes set by one test would carry into the next.
  ~OAuthStorage() override { config::SetGlobal(config::Config{}); }

  // The user data is itself a key session with organisation and rate, so SaveAccess can build the
  // token's session without any policy being loaded.
  AccessData Grant(std::string token, record::Time created) {
    AccessData data;
    data.Client = OAuthClient{.ClientID = "c1", .ClientRedirectURI = "http://c/cb"};
    data.AccessToken = std::move(token);
    data.ExpiresIn = 3600;
    data.CreatedAt = created;
    data.UserData = R"({"org_id":"org1","rate":1,"per":1})";
    return data;
  }
  std::string Redis(const std::vector<std::string>& command) { return redis_.Command(command); }
  // The whole name as Redis holds it, for raw commands that go round storage_, which adds the
  // prefix itself.
  std::string Key(std::string_view name) { return StoragePrefix("api1") + std::string(name); }

  // Declared before storage_ and therefore destroyed after it, so the server outlasts the storage
  // connected to it.
  test_support::RedisServer redis_;
  std::unique_ptr<RedisOsinStorage> storage_;
};

TEST_F(OAuthStorage, SavingAClientReplacesOnlyItsOwnFormInTheClientSet) {
  Open(false);
  // "c1" is a prefix of this id and also occurs in the secret and the URI, so finding c1's old
  // form by a plain text search would take this client out of the set as well.
  OAuthClient c10{.ClientID = "c10",
                  .ClientSecret = "has-c1-inside",
                  .ClientRedirectURI = "http://c1.example/cb"};
  ASSERT_TRUE(storage_->SetClient("c10", "org1", c10, false));
  OAuthClient c1{.ClientID = "c1", .ClientSecret = "first"};
  ASSERT_TRUE(storage_->SetClient("c1", "org1", c1, false));
  c1.ClientSecret = "second";
  ASSERT_TRUE(storage_->SetClient("c1", "org1", c1, false));
  std::string members = Redis({"SMEMBERS", Key("oauth-clientset.oauth-clientid.")});
  EXPECT_NE(members.find("has-c1-inside"), std::string::npos) << members;
  EXPECT_NE(members.find("second"), std::string::npos) << members;
  EXPECT_EQ(members.find("first"), std::string::npos) << members;
  // Three saves leave two members: c10, and c1 in its second form. A stale first form would make
  // it 3.
  EXPECT_EQ(Redis({"SCARD", Key("oauth-clientset.oauth-clientid.")}), "2");
}

TEST_F(OAuthStorage, RemovingATokenLeavesTheClientsOtherTokensListed) {
  Open(false);
  record::Time created = record::Time::Now();
  AccessData one = Grant("org1tokenone", created);
  // Same creation time and same ExpiresIn give both list entries an equal score, so removing by
  // score instead of by member would drop the two together.
  AccessData two = Grant("org1tokentwo", created);  // expires in the same second
  ASSERT_TRUE(storage_->SaveAccess(one));
  ASSERT_TRUE(storage_->SaveAccess(two));
  EXPECT_EQ(Redis({"ZCARD", Key("oauth-client-tokens.c1")}), "2");
  ASSERT_TRUE(storage_->RemoveAccess("org1tokenone"));
  EXPECT_EQ(Redis({"ZRANGE", Key("oauth-client-tokens.c1"), "0", "-1"}), "org1tokentwo");
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-access.org1tokenone")}), "0");
  EXPECT_EQ(Redis({"EXISTS", "apikey-org1tokenone"}), "0");
  EXPECT_EQ(Redis({"EXISTS", "apikey-org1tokentwo"}), "1");
  auto revoked = RevokeAllTokens(*storage_, "c1", "");
  EXPECT_EQ(revoked.status, 404);  // the client itself was never stored
}

// With hashing on, the token list holds digests, so a caller working from the list has no plain
// token to pass. LoadAccess and RemoveAccess must take the digest as it is; hashing it again would
// name a key that does not exist.
TEST_F(OAuthStorage, WithHashedKeysATokenIsRemovedByItsListedDigest) {
  Open(true);
  AccessData grant = Grant("org1hashedtoken", record::Time::Now());
  ASSERT_TRUE(storage_->SaveAccess(grant));
  std::string digest = storage::HashStr("org1hashedtoken");
  EXPECT_EQ(Redis({"ZRANGE", Key("oauth-client-tokens.c1"), "0", "-1"}), digest);
  EXPECT_EQ(Redis({"EXISTS", "apikey-" + digest}), "1");
  ASSERT_TRUE(storage_->LoadAccess(digest));  // found by the digest too
  ASSERT_TRUE(storage_->RemoveAccess(digest));
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-access." + digest)}), "0");
  EXPECT_EQ(Redis({"EXISTS", "apikey-" + digest}), "0");
  EXPECT_EQ(Redis({"ZCARD", Key("oauth-client-tokens.c1")}), "0");
}

TEST_F(OAuthStorage, TheTokenLifetimeSettingGovernsKeysButNotTheStoredRecord) {
  Open(false);
  config::SetGlobal([](config::Config& c) {
    c.OauthTokenExpire = 7200;
    c.OauthRefreshExpire = 600;
  });
  AccessData grant = Grant("org1longtoken", record::Time::Now());
  grant.RefreshToken = "refresh1";
  ASSERT_TRUE(storage_->SaveAccess(grant));
  // SaveAccess changes the caller's grant from 3600 to 7200, while the JSON read back below still
  // says 3600.
  EXPECT_EQ(grant.ExpiresIn, 7200);
  int ttl = std::stoi(Redis({"TTL", Key("oauth-access.org1longtoken")}));
  // The margin of 100 seconds allows for time passing since the save; a key living by the grant's
  // own 3600 would fail.
  EXPECT_GT(ttl, 7100);
  auto stored = record::DecodeJson<AccessData>(Redis({"GET", Key("oauth-access.org1longtoken")}));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ExpiresIn, 3600);
  // The configured 600 seconds replace the default of 14 days, which would show as 1209600.
  EXPECT_EQ(Redis({"TTL", Key("oauth-refresh.refresh1")}), "600");
  auto user = storage_->GetUser("apikey-org1longtoken");
  ASSERT_TRUE(user);
  // The user data names no client, so this id was filled in from the grant when the session was
  // saved.
  EXPECT_EQ(user->OauthClientID, "c1");
  user->Alias = "someone";
  ASSERT_TRUE(storage_->SetUser("apikey-user1", *user, 60));
  EXPECT_EQ(storage_->GetUser("apikey-user1")->Alias, "someone");
  // A missing key is a failed result, not an empty session.
  EXPECT_FALSE(storage_->GetUser("apikey-nobody"));
}

// A worker node's storage: clients and grants in the node's store (database 0 here), token
// lists in the node's own Redis (database 1), each listed, revoked and cleaned where it lives.
TEST_F(OAuthStorage, OnAWorkerNodeTokenListsLiveInTheNodesRedisAndGoWithTheirClient) {
  Open(false);
  platform::redis::Options options;
  options.addrs = {redis_.address()};
  auto node_store = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options),
                                                             StoragePrefix("api1"), false);
  // Both clients use one server and one prefix and differ only in database, so a key written to
  // the wrong store would appear there under the same name.
  options.db = 1;
  auto own_redis = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options),
                                                            StoragePrefix("api1"), false);
  // No session manager is given: grants and token lists have to work without one, and this test
  // looks at no "apikey-" key.
  RedisOsinStorage worker(node_store, own_redis, "org1", nullptr);
  OAuthClient client{.ClientID = "c1", .ClientSecret = "s1"};
  ASSERT_TRUE(worker.SetClient("c1", "org1", client, false));
  AccessData one = Grant("org1tokenone", record::Time::Now());
  AccessData two = Grant("org1tokentwo", record::Time::Now());
  ASSERT_TRUE(worker.SaveAccess(one));
  ASSERT_TRUE(worker.SaveAccess(two));
  // Each kind of key is checked in both databases: grants are in 0 and absent from 1, token lists
  // the reverse.
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-access.org1tokenone")}), "1");
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-client-tokens.c1")}), "0");
  EXPECT_EQ(redis_.Command({"ZCARD", Key("oauth-client-tokens.c1")}, 1), "2");
  EXPECT_EQ(redis_.Command({"EXISTS", Key("oauth-access.org1tokenone")}, 1), "0");

  auto listed = worker.GetPaginatedClientTokens("c1", 1);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->first.size(), 2u);
  ASSERT_TRUE(worker.RemoveAccess("org1tokenone"));
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-access.org1tokenone")}), "0");
  EXPECT_EQ(redis_.Command({"ZRANGE", Key("oauth-client-tokens.c1"), "0", "-1"}, 1),
            "org1tokentwo");
  auto revoked = RevokeAllTokens(worker, "c1", "s1");
  EXPECT_EQ(revoked.status, 200);
  // Only the second token is reported, since the first left the list with its removal above.
  EXPECT_EQ(revoked.tokens, std::vector<std::string>{"org1tokentwo"});
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-access.org1tokentwo")}), "0");

  // Revoking emptied the list, so a grant is saved again to give the client a list that its
  // deletion must clear.
  ASSERT_TRUE(worker.SaveAccess(one));
  // An index entry placed by hand in the node's own Redis, which DeleteClient has to clean as well
  // as the node's store.
  redis_.Command({"RPUSH", Key("oauth-client-index.org1"), "oauth-clientid.c1"}, 1);
  ASSERT_TRUE(worker.DeleteClient("c1", "org1", false));
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-clientid.c1")}), "0");
  EXPECT_EQ(redis_.Command({"EXISTS", Key("oauth-client-tokens.c1")}, 1), "0");
  EXPECT_EQ(redis_.Command({"LLEN", Key("oauth-client-index.org1")}, 1), "0");
}

// A store that, like the RPC link, cannot tell whether a key exists.
class StoreWithoutExists : public storage::RedisCluster {
 public:
  using storage::RedisCluster::RedisCluster;
  // Answers with success and false, not with an error, so a caller takes every key to be absent,
  // even one just written.
  Result<bool> Exists(const std::string&) override { return false; }
};

TEST_F(OAuthStorage, ListingClientsOverTheLinkBuildsNoIndexThatCouldOnlyGrow) {
  Open(false);
  platform::redis::Options options;
  options.addrs = {redis_.address()};
  auto client = platform::redis::NewClient(options);
  auto link = std::make_shared<StoreWithoutExists>(client, StoragePrefix("api1"), false);
  options.db = 1;
  auto own_redis = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options),
                                                            StoragePrefix("api1"), false);
  RedisOsinStorage worker(link, own_redis, "org1", nullptr);
  // Written straight to Redis because SetClient would also list the client in the index, whose
  // absence is checked below.
  Redis({"SET", Key("oauth-clientid.c1"), R"({"id":"c1","secret":"s1"})"});
  // Were the index rebuilt whenever Exists says no, three rounds would append c1 three times.
  for (int round = 0; round < 3; ++round) {
    auto clients = worker.GetClients("", "org1", false);
    ASSERT_TRUE(clients);
    ASSERT_EQ(clients->size(), 1u);
    EXPECT_EQ((*clients)[0].ClientID, "c1");
  }
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-client-index.org1")}), "0");
  // A node of its own builds the index on its first listing, and reads it afterwards.
  ASSERT_TRUE(storage_->GetClients("", "org1", false));
  ASSERT_TRUE(storage_->GetClients("", "org1", false));
  // One entry after two listings shows that the second read the index and did not append to it.
  // The client is the one written by hand above, as storage_ shares database 0 and the prefix.
  EXPECT_EQ(Redis({"LRANGE", Key("oauth-client-index.org1"), "0", "-1"}), "oauth-clientid.c1");
}

}  // namespace
}  // namespace orv::gatewaylib::oauth
