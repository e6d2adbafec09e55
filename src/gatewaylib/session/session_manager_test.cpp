/*
 * Checks session writes, reads, removals and quota resets against a Redis server held by the
 * fixture, mostly by looking at the stored keys with raw Redis commands. The fixture sets a
 * process-wide configuration and notifier before a test and resets both afterwards, so a test that
 * needs unhashed keys changes the global configuration in its own body. Work done in the
 * background has to be awaited before Redis is inspected: Drain for queued updates,
 * WaitForQuotaResets for deleted counters.
 */
#include "gatewaylib/session/session_manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/redis_monitor.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::session {
namespace {

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The secret ends the text that the notification signature is taken over. With hashing on, a
    // session is expected under "apikey-" plus the key's hash.
    config::SetGlobal([](config::Config& c) {
      c.NodeSecret = "node-s";
      c.HashKeys = true;
    });
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    client_ = platform::redis::NewClient(options);
    keys_ = std::make_shared<storage::RedisCluster>(client_, "apikey-", true);
    // Publishes through the same server the tests watch, which is how a monitor on it sees the
    // notifications.
    notify::SetMainNotifier(std::make_shared<notify::RedisNotifier>(
        std::make_shared<storage::RedisCluster>(client_, ""), "orv.cluster.notifications"));
  }
  void TearDown() override {
    // The notifier shares the fixture's client, so it leaves the process-wide slot before the
    // members are destroyed.
    notify::SetMainNotifier(nullptr);
    config::SetGlobal(config::Config{});
  }
  // The PUBLISH commands among the commands run, parsed.
  static std::vector<nlohmann::json> Published(const std::vector<std::string>& commands) {
    std::vector<nlohmann::json> found;
    // The trailing space belongs to the head: what is left after cutting it off is exactly the
    // JSON message.
    std::string head = "PUBLISH orv.cluster.notifications ";
    for (const auto& c : commands) {
      if (c.starts_with(head)) found.push_back(record::ParseJsonOrThrow(c.substr(head.size())));
    }
    return found;
  }

  // Declared first and so destroyed last, after the client and the store that talk to it.
  test_support::RedisServer redis_;
  std::shared_ptr<platform::redis::Client> client_;
  std::shared_ptr<storage::RedisCluster> keys_;
};

TEST_F(Sessions, EveryUpdateDropsTheCacheAndNotifiesOnce) {
  SessionManager manager(keys_);
  user::SessionState session;
  session.Rate = 7;
  std::string hash = storage::HashKey("key-1");
  // Slots that were never given a client make every write through this store fail, while the
  // notifier still works over the fixture's client.
  auto down = std::make_shared<storage::RedisCluster>(std::make_shared<storage::RedisSlots>(),
                                                      "apikey-", true);
  SessionManager failing(down);
  for (auto* m : {&manager, &failing}) {
    // Filled again in each pass; otherwise the second pass would find the entry already gone and
    // prove nothing about the failing write.
    SessionCache().Set(hash, session);
    // A new monitor for each pass, so the count of one notification covers this update alone.
    test_support::RedisMonitor monitor(redis_.address());
    auto written = m->UpdateSession("key-1", session, 0, false);
    EXPECT_EQ(static_cast<bool>(written), m == &manager);
    EXPECT_FALSE(SessionCache().Get(hash));
    auto published = Published(monitor.Take());
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["command"], "KeySpaceUpdateNotification");
    EXPECT_EQ(published[0]["payload"], hash);
    EXPECT_EQ(published[0]["signature"],
              secure::Sha256Hex("KeySpaceUpdateNotification" + hash + "node-s"));
  }
  auto stored = redis_.Command({"GET", "apikey-" + hash});
  EXPECT_EQ(record::ParseJsonOrThrow(stored)["rate"], 7);
  ASSERT_TRUE(manager.KeyAuthorised("key-1"));
  EXPECT_EQ(manager.KeyAuthorised("key-1")->Rate, 7);
  EXPECT_FALSE(manager.KeyAuthorised("key-2"));
}

TEST_F(Sessions, RemoveTriesBothKeyFormsAndDetailFindsEither) {
  // Without hashing the token is the plain join of organisation and key id, so the stored key can
  // be written by hand.
  config::SetGlobal([](config::Config& c) { c.HashKeys = false; });
  auto plain_keys = std::make_shared<storage::RedisCluster>(client_, "apikey-", false);
  SessionManager manager(plain_keys);
  std::string org = "5e9d9544a1dcd60001d0ed20";
  std::string token = GenerateToken(org, "abc");
  EXPECT_EQ(token, org + "abc");
  EXPECT_EQ(GenerateToken(org, org + "abc"), token);  // the org is cut off the id
  // Only the prefixed form is stored; reading "abc" succeeds only if that form is tried.
  redis_.Command({"SET", "apikey-" + token, R"({"rate": 3})"});

  auto detail = manager.SessionDetail(org, "abc", false);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->Rate, 3);
  EXPECT_TRUE(manager.RemoveSession(org, "abc", false));  // only the token form existed
  EXPECT_EQ(redis_.Command({"EXISTS", "apikey-" + token}), "0");
  EXPECT_FALSE(manager.RemoveSession(org, "abc", false));
  EXPECT_FALSE(manager.SessionDetail(org, "abc", false));
}

TEST_F(Sessions, OrganisationSessionsLiveUnderOrgkey) {
  config::SetGlobal([](config::Config& c) { c.HashKeys = false; });
  // The separation comes from the store's prefix alone: the manager is given "org1" and Redis
  // holds "orgkey.org1".
  SessionManager orgs(
      std::make_shared<storage::RedisCluster>(client_, std::string(kOrgKeyPrefix), false));
  user::SessionState org_session;
  org_session.QuotaMax = 100;
  ASSERT_TRUE(orgs.UpdateSession("org1", org_session, 0, false));
  EXPECT_EQ(record::ParseJsonOrThrow(redis_.Command({"GET", "orgkey.org1"}))["quota_max"], 100);
}

TEST_F(Sessions, QueuedUpdatesCarryTheirOwnStoreAndCopy) {
  auto updater = std::make_shared<SessionUpdater>(2, 4);
  auto other_store = std::make_shared<storage::RedisCluster>(client_, "other-", false);
  SessionManager first(keys_, updater);
  SessionManager second(other_store, updater);
  user::SessionState session;
  session.Rate = 1;
  ASSERT_TRUE(first.UpdateSession("k", session, 0, false));
  session.Rate = 99;  // changed after queueing: the queued copy keeps 1
  // The same key goes through the same updater to another store, so a mix-up of stores or sessions
  // would show as a wrong rate.
  ASSERT_TRUE(second.UpdateSession("k", session, 0, false));
  // UpdateSession returned as soon as the updates were queued; the reads below need them written.
  updater->Drain();
  // One store hashes its keys and the other does not, so the key "k" ends up as "apikey-" plus its
  // hash and as "other-k".
  EXPECT_EQ(
      record::ParseJsonOrThrow(redis_.Command({"GET", "apikey-" + storage::HashStr("k")}))["rate"],
      1);
  EXPECT_EQ(record::ParseJsonOrThrow(redis_.Command({"GET", "other-k"}))["rate"], 99);

  SessionUpdater defaults(0, -3);
  EXPECT_EQ(defaults.pool_size(), 50);
  EXPECT_EQ(defaults.buffer_size(), 1000u);
}

TEST_F(Sessions, AnIdleUpdaterHoldsUpdatesUntilStartedAndStartsOnce) {
  auto updater = std::make_shared<SessionUpdater>();
  EXPECT_FALSE(updater->started());
  EXPECT_EQ(updater->pool_size(), 0);
  user::SessionState session;
  session.Rate = 7;
  // Queueing on an idle updater blocks until Start, so the update needs a thread of its own; made
  // here, it would keep the test from ever reaching Start.
  std::thread caller([&] {
    ASSERT_TRUE(SessionManager(keys_, updater).UpdateSession("idle", session, 0, false));
  });
  const std::string stored = "apikey-" + storage::HashStr("idle");
  // Gives a premature write time to show up. Too short a pause could miss such a write but never
  // report a false one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(redis_.Command({"EXISTS", stored}), "0");  // no writer yet
  updater->Start(2, 4);
  // Joined before draining: until the call returns, the update may not be in the queue yet, and
  // Drain could find nothing to wait for.
  caller.join();
  updater->Drain();
  EXPECT_EQ(record::ParseJsonOrThrow(redis_.Command({"GET", stored}))["rate"], 7);
  updater->Start(9, 9);
  EXPECT_EQ(updater->pool_size(), 2);
  EXPECT_EQ(updater->buffer_size(), 4u);
}

TEST_F(Sessions, ResetQuotaDeletesTheCounters) {
  SessionManager manager(keys_);
  user::SessionState session;
  // The scope of this access right adds a third counter, "quota-scope1-" plus the hash.
  session.AccessRights["api1"].AllowanceScope = "scope1";
  std::string hash = storage::HashKey("key-1");
  std::vector<std::string> counters = {"rate-limit-" + hash + ".BLOCKED", "quota-" + hash,
                                       "quota-scope1-" + hash};
  for (const auto& k : counters) redis_.Command({"SET", k, "1"});
  // Belongs to no counter of this key and must survive the reset.
  redis_.Command({"SET", "quota-other", "1"});
  manager.ResetQuota("key-1", session, false);
  SessionManager::WaitForQuotaResets();
  for (const auto& k : counters) EXPECT_EQ(redis_.Command({"EXISTS", k}), "0") << k;
  EXPECT_EQ(redis_.Command({"EXISTS", "quota-other"}), "1");
}

TEST(SessionHelpers, ExpiryAndHmacSecrets) {
  user::SessionState session;
  EXPECT_FALSE(KeyExpired(session));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  session.Expires = now - 1;
  EXPECT_TRUE(KeyExpired(session));
  // A minute of margin keeps a slow run from reaching the expiry.
  session.Expires = now + 60;
  EXPECT_FALSE(KeyExpired(session));
  std::string secret = GenerateHMACSecret();
  // 32 digits are ten groups of three bytes and two bytes over; base64 turns these into eleven
  // groups of four characters, 44 in all.
  EXPECT_EQ(secret.size(), 44u);
  EXPECT_NE(secret, GenerateHMACSecret());
}

}  // namespace
}  // namespace orv::gatewaylib::session
