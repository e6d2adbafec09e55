/*
 * Runs the Redis-backed store against real test servers and compares what it returns with what the
 * server holds or was sent. Each test builds its own server or cluster and a store over it, then
 * calls the store and looks at the result from outside: through raw commands on the server, or
 * through a monitor whose Take hands over the commands seen. The store's down state is tested with
 * no client at all and with a server that is stopped and restarted. Steps within a test build on
 * the keys left by earlier ones, so their order matters.
 */
#include "gatewaylib/storage/redis_cluster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "gatewaylib/storage/key_hash.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/redis_monitor.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::storage {
namespace {

std::shared_ptr<platform::redis::Client> ClientOf(const test_support::RedisServer& redis) {
  platform::redis::Options options;
  options.addrs = {redis.address()};
  return platform::redis::NewClient(options);
}

// Takes a copy and sorts it, because SCAN returns keys in no fixed order and the listings could
// not be compared directly.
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
  // TTL answers -1 for a key that has no expiry, so a ttl of 0 means the key is kept for good.
  EXPECT_EQ(redis.Command({"TTL", "cert-raw-a"}), "-1");
  // A second may tick over between the write and this read, so 29 is accepted as well as 30.
  int ttl = std::stoi(redis.Command({"TTL", "cert-raw-b"}));
  EXPECT_TRUE(ttl == 30 || ttl == 29) << ttl;
  EXPECT_EQ(store.GetKey("raw-a").value_or("?"), "pem a");
  auto missing = store.GetKey("raw-c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kErrKeyNotFoundText);
  EXPECT_TRUE(missing.error().Is(kKindNotFound));
  EXPECT_EQ(store.Exists("raw-a").value_or(false), true);
  EXPECT_EQ(store.Exists("raw-c").value_or(true), false);

  // A foreign key that contains the same "raw-" text shows that the listing is anchored at the
  // store's own prefix.
  redis.Command({"SET", "other-raw-x", "not ours"});
  EXPECT_EQ(Sorted(store.GetKeys("raw-")), (std::vector<std::string>{"raw-a", "raw-b"}));
  // An empty filter lists the whole prefix. This has to run before the list below is created, as
  // org-index would then be listed too.
  EXPECT_EQ(Sorted(store.GetKeys("")), (std::vector<std::string>{"raw-a", "raw-b"}));

  // Despite its name, AppendToSet pushes onto a Redis list, so the repeated raw-a is kept and the
  // order of insertion holds.
  store.AppendToSet("org-index", "raw-a");
  store.AppendToSet("org-index", "raw-b");
  store.AppendToSet("org-index", "raw-a");
  EXPECT_EQ(redis.Command({"LRANGE", "cert-org-index", "0", "-1"}), "raw-a\nraw-b\nraw-a");
  EXPECT_EQ(store.GetListRange("org-index", 0, -1).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"raw-a", "raw-b", "raw-a"}));
  // Both ends of the range are inclusive: 1 to 1 yields the single second element.
  EXPECT_EQ(store.GetListRange("org-index", 1, 1).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"raw-b"}));
  // Removal takes out every occurrence of the value, so both copies of raw-a go and one entry is
  // left.
  ASSERT_TRUE(store.RemoveFromList("org-index", "raw-a"));
  EXPECT_EQ(store.GetListRange("org-index", 0, -1).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"raw-b"}));
  // A missing list is a success with no elements. The fallback holds an element so that an error
  // would fail the check rather than pass as empty.
  EXPECT_TRUE(store.GetListRange("no-list", 0, -1).value_or(std::vector<std::string>{"x"}).empty());

  EXPECT_TRUE(store.DeleteKey("raw-a"));
  // The result tells whether a key was removed, so deleting the same key again answers false.
  EXPECT_FALSE(store.DeleteKey("raw-a"));
  EXPECT_EQ(redis.Command({"EXISTS", "cert-raw-a"}), "0");

  // The scan pattern is raw: without the prefix it does not reach this store's keys.
  EXPECT_TRUE(store.DeleteScanMatch("raw-*"));
  EXPECT_EQ(redis.Command({"EXISTS", "cert-raw-b"}), "1");
  // The same call answered true above although it removed nothing of this store, so true does not
  // prove that a key was deleted.
  EXPECT_TRUE(store.DeleteScanMatch("cert-raw-*"));
  EXPECT_EQ(redis.Command({"EXISTS", "cert-raw-b"}), "0");
  EXPECT_EQ(redis.Command({"EXISTS", "other-raw-x"}), "1");
}

TEST(RedisStorage, TakeKeyHandsAValueOutOnceAndZremRemovesOneMember) {
  test_support::RedisServer redis;
  RedisCluster store(ClientOf(redis), "oauth-");
  ASSERT_TRUE(store.SetKey("code", "grant", 250));
  EXPECT_EQ(store.TakeKey("code").value_or("?"), "grant");
  EXPECT_EQ(redis.Command({"EXISTS", "oauth-code"}), "0");
  // The first take removed the value along with reading it, so a one-time code cannot be redeemed
  // twice; the second caller gets the not-found kind.
  auto again = store.TakeKey("code");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kKindNotFound));

  store.AddToSortedSet("tokens", "a", 100);
  store.AddToSortedSet("tokens", "b", 100);
  ASSERT_TRUE(store.RemoveFromSortedSet("tokens", "a"));
  EXPECT_EQ(redis.Command({"ZRANGE", "oauth-tokens", "0", "-1"}), "b");
}

TEST(RedisStorage, HashedNamesAreStoredAndListedAsDigests) {
  test_support::RedisServer redis;
  RedisCluster store(ClientOf(redis), "apikey-", true);
  ASSERT_TRUE(store.SetKey("abc", "session", 0));
  EXPECT_EQ(redis.Command({"GET", "apikey-" + HashStr("abc")}), "session");
  EXPECT_EQ(store.GetKey("abc").value_or(""), "session");
  // Listing strips the prefix but cannot turn a digest back into a name, so callers of a hashing
  // store get digests here.
  EXPECT_EQ(store.GetKeys(""), std::vector<std::string>{HashStr("abc")});
}

TEST(RedisStorage, WithoutAClientEverythingAnswersAsRedisDown) {
  RedisCluster store(std::shared_ptr<platform::redis::Client>(), "cert-");
  EXPECT_EQ(store.GetKey("a").error().message, kErrRedisIsDownText);
  EXPECT_TRUE(store.SetKey("a", "b", 0).error().Is(kKindUnavailable));
  // Exists returns a Result, so false here means that the call failed, not that the key is absent.
  // The next two checks read the same way, while DeleteKey and DeleteScanMatch return a plain
  // bool.
  EXPECT_FALSE(store.Exists("a"));
  EXPECT_FALSE(store.GetListRange("a", 0, -1));
  EXPECT_FALSE(store.RemoveFromList("a", "b"));
  EXPECT_FALSE(store.DeleteKey("a"));
  EXPECT_FALSE(store.DeleteScanMatch("*"));
  EXPECT_TRUE(store.GetKeys("").empty());
  EXPECT_FALSE(store.GetMultiKey({"a"}));
  // The window and counter calls have no error to return; a 0 from them can mean that Redis is
  // down as well as that nothing was counted.
  EXPECT_EQ(store.SetRollingWindow("a", 10, "-1", false).count, 0);
  EXPECT_EQ(store.IncrememntWithExpire("a", 10), 0);
  EXPECT_TRUE(store.Connect());
  store.AppendToSet("a", "b");  // logged only
}

// The shared slots before any client is set, then with Redis stopped and started again.
TEST(RedisStorage, DownWhileRedisIsStoppedAndBackAfterARestart) {
  // The store keeps the shared slots rather than a client, so the client set further down reaches
  // this store without building it anew.
  auto connection = std::make_shared<RedisSlots>();
  RedisCluster store(connection, "apikey-", false);
  EXPECT_EQ(store.GetKey("a").error().message, kErrRedisIsDownText);

  test_support::RedisServer redis;
  connection->SetClients(ClientOf(redis), nullptr);
  EXPECT_TRUE(connection->Check());
  ASSERT_TRUE(store.SetKey("a", "1", 0));

  redis.Stop();
  // Check runs after each stop or start and before the store is used again, since the store's
  // answers depend on whether Redis counts as up.
  EXPECT_FALSE(connection->Check());
  EXPECT_EQ(store.GetKey("a").error().message, kErrRedisIsDownText);
  EXPECT_EQ(store.SetKey("a", "2", 0).error().message, kErrRedisIsDownText);
  EXPECT_FALSE(store.DeleteKey("a"));
  EXPECT_EQ(store.SetRollingWindow("w", 10, "-1", false).count, 0);

  redis.Start();
  EXPECT_TRUE(connection->Check());
  ASSERT_TRUE(store.SetKey("a", "3", 0));  // the test server keeps nothing across a restart
  EXPECT_EQ(store.GetKey("a").value_or(""), "3");
}

TEST(RedisStorage, TheWatcherNoticesRedisComingUp) {
  auto connection = std::make_shared<RedisSlots>();
  test_support::RedisServer redis;
  connection->SetClients(ClientOf(redis), nullptr);
  RedisSlotsWatcher watcher(connection, std::chrono::milliseconds(20));
  // Nothing here calls Check, so Up can turn true only through the watcher. The loop waits at most
  // about 5 seconds (250 times 20 ms) and leaves as soon as it does.
  for (int i = 0; i < 250 && !connection->Up(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(connection->Up());
}

// Each operation's commands as the server ran them, and its result.
TEST(RedisStorage, CommandSequences) {
  test_support::RedisServer redis;
  RedisCluster store(ClientOf(redis), "p-");
  test_support::RedisMonitor monitor(redis.address());
  redis.Command({"SET", "p-k", "v"});
  redis.Command({"SET", "raw", "r"});
  redis.Command({"SADD", "p-s", "m"});
  // Drops the seeding commands above, so that the first case is compared with its own commands
  // alone.
  monitor.Take();

  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string result;
    std::vector<std::string> commands;
  };
  // Works for both Status and Result: "ok" on success, otherwise the error's message, so that a
  // case can compare plain strings.
  auto text = [](auto r) { return r ? std::string("ok") : r.error().message; };
  // The cases run in order on one server and share its keys: SetRawKey creates the x that
  // DeleteRawKey removes, and the second increment of c relies on the first. Moving or removing a
  // case can change the results of later ones.
  std::vector<Case> cases = {
      {"SetKey with ttl",
       [&] { return text(store.SetKey("a", "1", 30)); },
       "ok",
       {"SET p-a 1 EX 30", "EXPIRE p-a 30"}},
      {"SetKey without ttl", [&] { return text(store.SetKey("a", "1", 0)); }, "ok", {"SET p-a 1"}},
      {"SetRawKey", [&] { return text(store.SetRawKey("x", "1", 5)); }, "ok", {"SET x 1 EX 5"}},
      {"GetRawKey", [&] { return store.GetRawKey("raw").value_or("?"); }, "r", {"GET raw"}},
      {"GetExp of a missing key",
       [&] { return std::to_string(store.GetExp("none").value()); },
       "-2",
       {"TTL p-none"}},
      {"GetExp without expiry",
       [&] { return std::to_string(store.GetExp("k").value()); },
       "-1",
       {"TTL p-k"}},
      {"SetExp", [&] { return text(store.SetExp("k", 100)); }, "ok", {"EXPIRE p-k 100"}},
      {"Decrement",
       [&] {
         store.Decrement("n");
         return std::string();
       },
       "",
       {"DECR p-n"}},
      {"AddToSet",
       [&] {
         store.AddToSet("s", "m2");
         return std::string();
       },
       "",
       {"SADD p-s m2"}},
      {"IsMemberOfSet",
       [&] { return std::to_string(store.IsMemberOfSet("s", "m2")); },
       "1",
       {"SISMEMBER p-s m2"}},
      {"RemoveFromSet",
       [&] {
         // Taking m2 out again leaves the seeded m as the sole member, which the GetSet case then
         // finds under the index "0".
         store.RemoveFromSet("s", "m2");
         return std::string();
       },
       "",
       {"SREM p-s m2"}},
      {"GetSet", [&] { return store.GetSet("s").value().at("0"); }, "m", {"SMEMBERS p-s"}},
      {"AddToSortedSet",
       [&] {
         store.AddToSortedSet("z", "a", 2.5);
         return std::string();
       },
       "",
       {"ZADD p-z 2.5 a"}},
      {"GetSortedSetRange",
       [&] {
         // Members and scores are parallel lists. The score 2.5 prints as 2.500000 because
         // std::to_string writes six decimals.
         auto r = store.GetSortedSetRange("z", "-inf", "+inf").value();
         return r.members.at(0) + "@" + std::to_string(r.scores.at(0));
       },
       "a@2.500000",
       {"ZRANGEBYSCORE p-z -inf +inf WITHSCORES"}},
      {"RemoveSortedSetRange",
       [&] { return text(store.RemoveSortedSetRange("z", "0", "3")); },
       "ok",
       {"ZREMRANGEBYSCORE p-z 0 3"}},
      {"GetMultiKey on one node",
       [&] {
         // A missing key yields an empty string in its own place, so results line up with the
         // names asked for.
         auto v = store.GetMultiKey({"none", "k", "none2"}).value();
         return v.at(0) + "|" + v.at(1) + "|" + v.at(2);
       },
       "|v|",
       {"MGET p-none p-k p-none2"}},
      {"GetMultiKey of missing keys",
       [&] {
         // When none of the keys exists the call fails, unlike the partly filled answer above.
         return store.GetMultiKey({"none", "none2"}).error().message;
       },
       "key not found",
       {"MGET p-none p-none2"}},
      {"DeleteKeys of nothing", [&] { return std::to_string(store.DeleteKeys({})); }, "1", {}},
      {"DeleteKeys",
       [&] {
         // b was never set, yet the call succeeds, since deleting a was enough. The "1" is the
         // bool as text, not a count of keys.
         return std::to_string(store.DeleteKeys({"a", "b"}));
       },
       "1",
       {"DEL p-a p-b"}},
      {"DeleteRawKey", [&] { return std::to_string(store.DeleteRawKey("x")); }, "1", {"DEL x"}},
      {"IncrememntWithExpire first",
       [&] { return std::to_string(store.IncrememntWithExpire("c", 60)); },
       "1",
       {"INCR c", "EXPIRE c 60"}},
      {"IncrememntWithExpire again",
       [&] { return std::to_string(store.IncrememntWithExpire("c", 60)); },
       "2",
       {"INCR c"}},
      {"AppendToSetPipelined",
       [&] {
         store.AppendToSetPipelined("l", {"r1", "r2"});
         return std::string();
       },
       "",
       {"RPUSH p-l r1", "RPUSH p-l r2"}},
      {"AppendToSetPipelined of nothing",
       [&] {
         // With no values nothing is sent at all, as the empty command list requires.
         store.AppendToSetPipelined("l", {});
         return std::string();
       },
       "",
       {}},
      {"GetAndDeleteSet",
       [&] {
         // Reading and deleting share one transaction, so a value pushed by another client cannot
         // slip in between and be lost unread.
         auto v = store.GetAndDeleteSet("l");
         return v.size() == 2 ? v[0] + v[1] : std::string("?");
       },
       "r1r2",
       {"MULTI", "LRANGE p-l 0 -1", "DEL p-l", "EXEC"}},
      {"Publish", [&] { return text(store.Publish("chan", "msg")); }, "ok", {"PUBLISH chan msg"}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.run(), c.result) << c.name;
    // Take must follow the run; it also empties the monitor for the next case.
    EXPECT_EQ(monitor.Take(), c.commands) << c.name;
  }
  // The counter is read under its bare name because IncrememntWithExpire adds no prefix. Its
  // expiry was set by the first increment alone, so later hits do not prolong the period.
  EXPECT_EQ(redis.Command({"TTL", "c"}), "60");
  EXPECT_EQ(redis.Command({"EXISTS", "p-l"}), "0");
}

TEST(RedisStorage, RollingWindowCountsTheHitsOfThePeriod) {
  test_support::RedisServer redis;
  RedisCluster store(ClientOf(redis), "p-");
  test_support::RedisMonitor monitor(redis.address());
  for (bool pipeline : {false, true}) {
    // A key for each mode lets the second pass start from an empty window too.
    std::string key = pipeline ? "rl-pipe" : "rl-multi";
    auto first = store.SetRollingWindow(key, 1, "-1", pipeline);
    // The window is read before the new hit is added, so a call reports the hits before it: 0,
    // then 1, while the reads that follow see 2.
    EXPECT_EQ(first.count, 0);
    auto seen = monitor.Take();
    std::vector<std::string> names;
    // Keeps the command name alone. MULTI and EXEC have no space, so find returns npos and substr
    // keeps the whole text.
    for (const auto& c : seen) names.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ(names,
              pipeline ? (std::vector<std::string>{"ZREMRANGEBYSCORE", "ZRANGE", "ZADD", "EXPIRE"})
                       : (std::vector<std::string>{"MULTI", "ZREMRANGEBYSCORE", "ZRANGE", "ZADD",
                                                   "EXPIRE", "EXEC"}));
    // The key carries no prefix here, and it expires after the period itself, so an idle window
    // cleans itself up.
    EXPECT_EQ(seen.back(), pipeline ? "EXPIRE " + key + " 1" : "EXEC");
    auto second = store.SetRollingWindow(key, 1, "-1", pipeline);
    EXPECT_EQ(second.count, 1);
    ASSERT_EQ(second.members.size(), 1u);
    EXPECT_EQ(store.GetRollingWindow(key, 1, pipeline).count, 2);  // adds nothing
    EXPECT_EQ(store.GetRollingWindow(key, 1, pipeline).count, 2);
    monitor.Take();
  }
  // Hits older than the period fall out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(store.GetRollingWindow("rl-multi", 1, false).count, 0);
  // A fixed override keeps one member whose score moves.
  store.SetRollingWindow("rl-same", 60, "hit", false);
  // Adding an existing member to a sorted set just updates its score, so repeats with a fixed
  // value count once. With "-1", as above, each call added a member of its own.
  auto again = store.SetRollingWindow("rl-same", 60, "hit", false);
  EXPECT_EQ(again.members, std::vector<std::string>{"hit"});
  EXPECT_EQ(redis.Command({"ZCARD", "rl-same"}), "1");
}

TEST(RedisStorage, KeysAndValuesAndDeletingAllKeysStayUnderThePrefix) {
  test_support::RedisServer redis;
  RedisCluster store(ClientOf(redis), "p-");
  redis.Command({"SET", "p-a", "1"});
  redis.Command({"SET", "p-b", "2"});
  redis.Command({"SET", "other", "3"});
  EXPECT_EQ(store.GetKeysAndValues(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(store.GetKeysAndValuesWithFilter("a"),
            (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_TRUE(store.GetKeysAndValuesWithFilter("zz").empty());
  test_support::RedisMonitor monitor(redis.address());
  EXPECT_TRUE(store.DeleteAllKeys());
  // Wiping the whole server would also take keys of other prefixes, such as "other" here, so the
  // deletion must not use FLUSHALL.
  for (const auto& c : monitor.Take()) EXPECT_NE(c, "FLUSHALL");
  EXPECT_EQ(redis.Command({"EXISTS", "p-a"}), "0");
  EXPECT_EQ(redis.Command({"EXISTS", "p-b"}), "0");
  EXPECT_EQ(redis.Command({"GET", "other"}), "3");
}

TEST(RedisStorage, PubSubDeliversUntilStopped) {
  test_support::RedisServer redis;
  RedisCluster store(ClientOf(redis), "");
  // Guards got, which the subscriber thread fills while this thread polls its size.
  std::mutex mu;
  std::vector<std::string> got;
  std::stop_source stop;
  std::thread subscriber([&] {
    auto ended = store.StartPubSubHandler(
        "chan",
        [&](const platform::redis::Message& m) {
          std::lock_guard lock(mu);
          // Subscription notices reach the callback too; recording them as "sub" lets the test
          // check that the notice comes before the message.
          got.push_back(m.kind == platform::redis::Message::Kind::Message ? m.payload : "sub");
        },
        stop.get_token());
    // Even a requested stop comes back as a failed status, so callers cannot take the return for
    // success.
    EXPECT_FALSE(ended);
  });
  // Redis does not keep messages for late subscribers. PUBLISH answers with the number of
  // receivers, so this repeats until the subscription is in place and one delivery has been made.
  for (int i = 0; i < 250; ++i) {
    if (redis.Command({"PUBLISH", "chan", "hello"}) == "1") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 250; ++i) {
    std::lock_guard lock(mu);
    if (got.size() >= 2) break;
    // The lock is released during the sleep so that the callback can append, and taken again
    // because the guard unlocks it when the iteration ends.
    mu.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mu.lock();
  }
  // The stop request has to come before the join, or the handler would go on receiving and the
  // join would not return.
  stop.request_stop();
  subscriber.join();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "sub");
  EXPECT_EQ(got[1], "hello");
}

TEST(RedisStorage, KeyListingCoversEveryClusterMaster) {
  test_support::RedisClusterSet cluster;
  platform::redis::Options options;
  options.addrs = cluster.addresses();
  RedisCluster store(platform::redis::NewClusterClient(options), "cert-");
  std::vector<std::string> names;
  // Twelve names are meant to land on different masters by their hash slots, so a scan of a single
  // node would miss some.
  for (int i = 0; i < 12; ++i) {
    names.push_back("raw-" + std::to_string(i));
    ASSERT_TRUE(store.SetKey(names.back(), "v", 0));
  }
  EXPECT_EQ(Sorted(store.GetKeys("raw-")), Sorted(names));
  // The keys may live on different nodes, yet the values come back in the order asked, with an
  // empty string for the missing one.
  auto values = store.GetMultiKey({"raw-0", "missing", "raw-11"});
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::vector<std::string>{"v", "", "v"}));
  EXPECT_EQ(store.GetKeysAndValuesWithFilter("raw-1").size(), 3u);  // raw-1, raw-10, raw-11
  EXPECT_TRUE(store.DeleteKeys({"raw-0", "raw-1", "raw-2"}));
  // Three of the twelve keys were deleted, whichever masters held them, which leaves nine.
  EXPECT_EQ(store.GetKeys("raw-").size(), 9u);
  EXPECT_TRUE(store.DeleteAllKeys());
  EXPECT_TRUE(store.GetKeys("").empty());
  // The transaction touches a single key and so stays within one hash slot, which lets the window
  // work on a cluster as well.
  EXPECT_EQ(store.SetRollingWindow("window", 10, "-1", false).count, 0);
  EXPECT_EQ(store.SetRollingWindow("window", 10, "-1", false).count, 1);
}

}  // namespace
}  // namespace orv::gatewaylib::storage
