/*
 * Checks Redis settings, key operations, publish and subscribe, and failure handling by running a
 * connection against live servers and against loopback peers that answer in raw RESP. Settings
 * travel through the global configuration: a test installs them with UseRedis, an unused
 * connection reads them at its first command, and a connected one takes up new ones at its next
 * Connect. Fixture tests share one server, flushed before each test, and look at it from outside
 * with the full prefixed key. Connection tests outside the fixture run their own servers or peers
 * and put the default configuration back at their end.
 */
#include "dashboard/services/redis_connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/global.hpp"
#include "platform/redis/resp.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::services {
namespace {

using namespace std::chrono_literals;
using ErrorKind::kClosed;
using ErrorKind::kNotFound;
using ErrorKind::kUnavailable;
using test_support::RedisServer;
namespace redis = platform::redis;

// Replaces the configuration's Redis settings.
void UseRedis(const std::function<void(config::Config&)>& edit) {
  config::SetGlobal([&](config::Config& c) {
    // The whole configuration goes back to its defaults before the edit, so nothing from an
    // earlier call survives, and an edit that does nothing is the way to restore the defaults.
    c = config::Config{};
    edit(c);
  });
}

// Takes its argument by value so that the caller's vector keeps its order. It is used wherever
// order is no part of the promise, such as addresses from the hosts map or names found by a scan.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each case edits a fresh default configuration, so the fields it leaves alone test their defaults
// too. Addresses come from the list, the hosts map, or host and port; with none of these the
// loopback address is used, on port 26379 when a master name is set and on 6379 otherwise.
TEST(RedisOptsFromConfig, ChoosesModeAddressesAndLimits) {
  struct Case {
    std::string name;
    std::function<void(config::Config&)> edit;
    RedisMode mode;
    std::vector<std::string> addrs;
    // One expected value for dialing, reading and writing: an unset timeout or -3 gives 5 s, while
    // 2 gives 2 s.
    std::chrono::milliseconds timeout;
  };
  const std::vector<Case> cases = {
      {"nothing set", [](auto&) {}, RedisMode::Single, {"127.0.0.1:6379"}, 5s},
      {"master name only",
       [](auto& c) { c.RedisMasterName = std::string("m"); },
       RedisMode::Sentinel,
       {"127.0.0.1:26379"},
       5s},
      {"cluster only",
       [](auto& c) { c.EnableCluster = true; },
       RedisMode::Cluster,
       {"127.0.0.1:6379"},
       5s},
      {"master name wins over cluster",
       [](auto& c) {
         c.RedisMasterName = "m";
         c.EnableCluster = true;
         c.RedisAddrs = {"s1:26379", "s2:26379"};
       },
       RedisMode::Sentinel,
       {"s1:26379", "s2:26379"},
       5s},
      {"single node uses the first address",
       [](auto& c) {
         // A single node has one address, so b:2 and c:3 are dropped here, while cluster mode
         // keeps the whole list as seeds.
         c.RedisAddrs = {"a:1", "b:2", "c:3"};
       },
       RedisMode::Single,
       {"a:1"},
       5s},
      {"cluster seeds from every address",
       [](auto& c) {
         c.EnableCluster = true;
         c.RedisAddrs = {"a:1", "b:2"};
       },
       RedisMode::Cluster,
       {"a:1", "b:2"},
       5s},
      {"hosts map when no list",
       [](auto& c) {
         c.EnableCluster = true;
         // Each entry joins host and port with a colon, so h1 and 7000 become h1:7000.
         c.Hosts = {{"h1", "7000"}, {"h2", "7001"}};
       },
       RedisMode::Cluster,
       {"h1:7000", "h2:7001"},
       5s},
      {"host and port last",
       [](auto& c) {
         c.RedisHost = "redis.local";
         c.RedisPort = 6380;
       },
       RedisMode::Single,
       {"redis.local:6380"},
       5s},
      {"host without port adds nothing",
       [](auto& c) {
         // Without a port the host makes no usable address, so the loopback default stands in for
         // it.
         c.RedisHost = "redis.local";
         c.EnableCluster = true;
       },
       RedisMode::Cluster,
       {"127.0.0.1:6379"},
       5s},
      {"negative timeout",
       [](auto& c) { c.RedisTimeout = -3; },
       RedisMode::Single,
       {"127.0.0.1:6379"},
       5s},
      {"two-second timeout",
       [](auto& c) { c.RedisTimeout = 2; },
       RedisMode::Single,
       {"127.0.0.1:6379"},
       2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config conf;
    c.edit(conf);
    const RedisOpts opts = RedisOptsFromConfig(conf);
    EXPECT_EQ(opts.mode, c.mode);
    // Both sides are sorted because the test does not depend on the order in which the hosts map
    // is walked.
    EXPECT_EQ(Sorted(opts.options.addrs), Sorted(c.addrs));
    EXPECT_EQ(opts.options.dial_timeout, c.timeout);
    EXPECT_EQ(opts.options.read_timeout, c.timeout);
    EXPECT_EQ(opts.options.write_timeout, c.timeout);
    // The idle timeout stays at 240 s whatever RedisTimeout says, as the cases with -3 and 2 show.
    EXPECT_EQ(opts.options.idle_timeout, 240s);
  }

  config::Config conf;
  conf.RedisHost = "ignored";
  // The loopback default is added by RedisOptsFromConfig, not here: GetRedisAddrs returns an empty
  // list for a host without a port.
  EXPECT_TRUE(GetRedisAddrs(conf).empty());

  conf.RedisPassword = "pw";
  conf.RedisDatabase = 4;
  conf.RedisUseSSL = true;
  conf.RedisSSLInsecureSkipVerify = true;
  auto single = RedisOptsFromConfig(conf).options;
  EXPECT_EQ(single.password, "pw");
  EXPECT_EQ(single.db, 4);
  EXPECT_TRUE(single.tls.enabled);
  EXPECT_TRUE(single.tls.insecure_skip_verify);
  conf.EnableCluster = true;
  // A Redis cluster has only database 0, so the configured 4 is dropped once cluster mode is on.
  EXPECT_EQ(RedisOptsFromConfig(conf).options.db, 0);
  conf.RedisUseSSL = false;
  // The skip-verify flag is still set in the configuration at this point; turning TLS off must
  // clear both TLS options in the result.
  EXPECT_FALSE(RedisOptsFromConfig(conf).options.tls.enabled);
  EXPECT_FALSE(RedisOptsFromConfig(conf).options.tls.insecure_skip_verify);
}

TEST(SplitNodeData, SplitsAtTheOnlyBar) {
  // The text is split only when it holds exactly one bar. With none or with two, as in a|b|c, the
  // whole text becomes the id and the host stays empty; an empty id before the bar is allowed.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"node-1|gw.example.com", "node-1", "gw.example.com"},
      {"node-1", "node-1", ""},
      {"a|b|c", "a|b|c", ""},
      {"", "", ""},
      {"|host", "", "host"},
  };
  for (const auto& [text, id, host] : cases) {
    EXPECT_EQ(SplitNodeData(text), std::make_pair(id, host)) << text;
  }
}

// Fixture for tests that need a live server. The server lives as long as the suite, while the
// connection is new in each test, so no test inherits a client or a remembered refusal from
// another.
class RedisConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new RedisServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Keys of earlier tests are removed over the server's own command channel, which does not
    // depend on the connection under test.
    server_->Command({"FLUSHALL"});
    UseRedis([](auto& c) { c.RedisAddrs = {server_->address()}; });
  }
  void TearDown() override {
    // The shared server is deleted after the suite, so its address must not stay in the global
    // configuration for tests that run later.
    UseRedis([](auto&) {});
  }

  // A lifetime of `seconds` given no earlier than `since` is read back as whole seconds, each
  // second gone since taking one off (the server rounds what is left): on a slow run the
  // seconds that passed are allowed for, and nothing else.
  void ExpectLifetime(std::string_view key, std::int64_t seconds,
                      std::chrono::steady_clock::time_point since) {
    // The lifetime is read before the clock, so the time taken by the read itself counts as
    // elapsed and cannot make the lower bound too strict.
    const std::int64_t ttl = conn_.GetKeyTTL(key).value();
    // Rounded up: with 900 s given and 1.2 s elapsed, 2 s are allowed for and any reading from 898
    // to 900 passes.
    const auto gone =
        std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
    EXPECT_LE(ttl, seconds) << key;
    EXPECT_GE(ttl, seconds - gone.count()) << key << " after " << gone.count() << " s";
  }

  static RedisServer* server_;
  // Built before SetUp installs the server's address. That works because the connection reads the
  // configuration at its first command, not in its constructor.
  RedisConnection conn_{std::string(kRedisConnPrefix)};
};
RedisServer* RedisConnectionTest::server_ = nullptr;

TEST_F(RedisConnectionTest, ConnectsOnFirstUseAndPrefixesKeys) {
  // No Connect comes before this call; the first command makes the connection.
  ASSERT_TRUE(conn_.SetKey("session", "data", 0));
  // Asking the server directly shows the stored name: the prefix followed by the caller's key,
  // with nothing between them.
  EXPECT_EQ(server_->Command({"GET", "orv-admin-api-session"}), "data");
  // TTL answers -1 for a key without a lifetime, which is what a lifetime of 0 asks for.
  EXPECT_EQ(server_->Command({"TTL", "orv-admin-api-session"}), "-1");
  EXPECT_EQ(conn_.GetKey("session").value(), "data");

  // A missing key is an error of its own kind and not an empty string, which is a legal stored
  // value.
  auto missing = conn_.GetKey("absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));

  ASSERT_TRUE(conn_.DeleteKey("session"));
  EXPECT_EQ(server_->Command({"EXISTS", "orv-admin-api-session"}), "0");
}

TEST_F(RedisConnectionTest, LifetimeIsSetWithTheValue) {
  ASSERT_TRUE(conn_.SetKey("t", "v", 60));
  // Lifetimes are compared with some slack: a loaded machine takes its time.
  auto lifetime_ms = [&] { return std::stoll(server_->Command({"PTTL", "orv-admin-api-t"})); };
  // PTTL counts milliseconds, so 60 s reads as at most 60,000, and the lower bound leaves 10 s for
  // a slow run.
  EXPECT_LE(lifetime_ms(), 60'000);
  EXPECT_GT(lifetime_ms(), 50'000);
  EXPECT_GT(conn_.GetKeyTTL("t").value(), 50);
  EXPECT_LE(conn_.GetKeyTTL("t").value(), 60);
  // Storing again without a lifetime drops the old one.
  ASSERT_TRUE(conn_.SetKey("t", "v2", -5));
  // A lifetime of -5 counts as none, like 0. The server's special answers come through as plain
  // values: -1 for a key without a lifetime and -2 for no key at all.
  EXPECT_EQ(conn_.GetKeyTTL("t").value(), -1);
  EXPECT_EQ(conn_.GetKeyTTL("absent").value(), -2);
  ASSERT_TRUE(conn_.Expire("t", 30));
  EXPECT_LE(lifetime_ms(), 30'000);
  EXPECT_GT(lifetime_ms(), 20'000);

  // The lifetime travels in the SET itself: the server saw no EXPIRE.
  server_->Command({"CONFIG", "RESETSTAT"});
  // The statistics were cleared just before, since the Expire call above would otherwise have left
  // an entry that looks like one from this SetKey.
  ASSERT_TRUE(conn_.SetKey("u", "v", 60));
  EXPECT_EQ(server_->Command({"INFO", "commandstats"}).find("cmdstat_expire"), std::string::npos);
}

TEST_F(RedisConnectionTest, ReadsIntegers) {
  // An empty optional means the text must be refused. One sign is accepted, but no blanks,
  // fractions or hexadecimal, and 9223372036854775808, one above the largest 64-bit value, is an
  // error instead of wrapping round.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42},  {"-7", -7},   {"+5", 5},   {"9223372036854775807", INT64_MAX},
      {"abc", {}}, {"", {}},     {"1.5", {}}, {"9223372036854775808", {}},
      {" 1", {}},  {"0x10", {}}, {"++1", {}},
  };
  for (const auto& [stored, want] : cases) {
    SCOPED_TRACE(stored);
    // Written past the connection, so that the exact text under test is what lies in the store.
    server_->Command({"SET", "orv-admin-api-n", stored});
    auto got = conn_.GetKeyInt("n");
    if (want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got);
      // Text that is no number has a different kind from a missing key, so a caller can tell a
      // spoilt counter from one not yet started.
      EXPECT_EQ(got.error().kind, ErrorKind::kInvalidArgument);
    }
  }
  auto missing = conn_.GetKeyInt("absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
}

TEST_F(RedisConnectionTest, ListsKeepTheirValuesAsStored) {
  // The prefix stands in the middle of this value. Stripping it belongs to key names only; if list
  // values were treated likewise, a stored token would come back changed.
  const std::string inner = "token-orv-admin-api-inside";
  ASSERT_TRUE(conn_.Lpush("list", "a"));
  ASSERT_TRUE(conn_.Lpush("list", inner));
  ASSERT_TRUE(conn_.Lpush("list", "a"));
  EXPECT_EQ(conn_.Llen("list").value(), 3);
  // LPUSH adds at the head, so the values read back in the reverse of the order pushed. The end
  // index 3 lies one past the last element and is simply clipped.
  EXPECT_EQ(conn_.Lrange("list", 0, 3).value(), (std::vector<std::string>{"a", inner, "a"}));
  // A count of 0 removes every match, here both entries equal to a, and the result is the number
  // removed.
  EXPECT_EQ(conn_.Lrem("list", "a", 0).value(), 2);
  EXPECT_EQ(conn_.Lrange("list", 0, -1).value(), (std::vector<std::string>{inner}));
  // A list that does not exist has length 0 and is no error.
  EXPECT_EQ(conn_.Llen("absent").value(), 0);
}

TEST_F(RedisConnectionTest, ListsKeyNamesWithoutThePrefix) {
  // With 25 keys a listing exceeds SCAN's default hint of 10 per call, so it can take several
  // rounds of the cursor to collect them all.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(conn_.SetKey(fmt::format("k{}", i), "v", 0));
  server_->Command({"SET", "other", "v"});
  server_->Command({"SET", "x-orv-admin-api-y", "v"});  // the prefix inside, not in front

  std::vector<std::string> want;
  for (int i = 0; i < 25; ++i) want.push_back(fmt::format("k{}", i));
  // The prefix is put in front of the pattern, so neither of the two foreign keys matches, not
  // even the one that has the prefix further in.
  auto keys = conn_.Keys("*");
  ASSERT_TRUE(keys.status);
  EXPECT_EQ(Sorted(keys.names), Sorted(want));
  auto scanned = conn_.Scan("*", true);
  ASSERT_TRUE(scanned.status);
  EXPECT_EQ(Sorted(scanned.names), Sorted(want));

  // Without the prefix flag the pattern is sent as given; names still lose a leading prefix.
  auto raw = conn_.Scan("*", false);
  ASSERT_TRUE(raw.status);
  // These two do not start with the prefix, so they come back whole, while the other 25 names are
  // still shortened.
  want.push_back("other");
  want.push_back("x-orv-admin-api-y");
  EXPECT_EQ(Sorted(raw.names), Sorted(want));
  auto only_k1 = conn_.Scan("orv-admin-api-k1?", false);
  // The question mark stands for exactly one character, so k10 to k19 match and k1 itself does
  // not.
  EXPECT_EQ(only_k1.names.size(), 10u);

  ASSERT_TRUE(conn_.Flush());
  // Flush empties the whole database: the keys stored without the prefix are gone as well.
  EXPECT_EQ(server_->Command({"DBSIZE"}), "0");
}

TEST_F(RedisConnectionTest, CountersRiseAtomicallyAndRenewTheirLifetime) {
  // Taken before the first increment, so that the elapsed time covers every renewal made by the
  // threads.
  auto since = std::chrono::steady_clock::now();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // ASSERT_TRUE leaves only this thread's function when it fails; the count checked after the
      // join then shows the missing increments.
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(conn_.IncrementKey("fails", 900));
    });
  }
  // Destroying a jthread joins it, so all 8 times 50 increments are finished before the count of
  // 400 is read.
  threads.clear();
  EXPECT_EQ(conn_.GetKeyInt("fails").value(), 400);
  ExpectLifetime("fails", 900, since);
  // Shortening the lifetime to 10 s first shows that a later increment sets it anew; one that only
  // gave a lifetime to a new counter would leave 10.
  ASSERT_TRUE(conn_.Expire("fails", 10));
  since = std::chrono::steady_clock::now();
  EXPECT_EQ(conn_.IncrementKey("fails", 900).value(), 401);
  ExpectLifetime("fails", 900, since);
  // A lifetime of 0 creates the counter without one, so it never expires.
  EXPECT_EQ(conn_.IncrementKey("forever", 0).value(), 1);
  EXPECT_EQ(conn_.GetKeyTTL("forever").value(), -1);
  // A value that is not a counter fails the whole transaction and keeps its lifetime.
  ASSERT_TRUE(conn_.SetKey("text", "abc", 50));
  // INCR refuses text that is no integer. The failure must reach the caller, and the value must
  // still be there unchanged.
  EXPECT_FALSE(conn_.IncrementKey("text", 900));
  EXPECT_EQ(conn_.GetKey("text").value(), "abc");
}

TEST_F(RedisConnectionTest, ClaimsAreExclusiveAndReleasedOnlyByTheirHolder) {
  const auto since = std::chrono::steady_clock::now();
  std::atomic<int> won{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each contender writes a value of its own, which is what later identifies the holder. The
      // index is captured by value because the loop goes on changing it while the threads run.
      auto claimed = conn_.SetKeyIfAbsent("lock", "holder-" + std::to_string(t), 60);
      // Losing the claim is a successful result that holds false; an error would mean that the
      // command itself failed.
      ASSERT_TRUE(claimed) << claimed.error().message;
      if (*claimed) ++won;
    });
  }
  threads.clear();
  EXPECT_EQ(won.load(), 1);
  ExpectLifetime("lock", 60, since);
  // Which thread won is not known beforehand, so the holder's value is read back for the checks
  // that follow.
  const std::string holder = conn_.GetKey("lock").value();

  EXPECT_FALSE(conn_.DeleteKeyIfValue("lock", "someone-else").value());
  std::string last_byte_differs = holder;
  // Flipping the lowest bit changes one character and keeps the length, for example holder-3
  // becomes holder-2.
  last_byte_differs.back() ^= 1;
  // Near misses of the holder's value: last byte changed, one byte short, one byte long, and
  // empty. The lock may go only when the whole value is equal.
  for (const std::string& wrong :
       {last_byte_differs, holder.substr(0, holder.size() - 1), holder + "x", std::string()}) {
    EXPECT_FALSE(conn_.DeleteKeyIfValue("lock", wrong).value()) << wrong;
  }
  EXPECT_EQ(conn_.GetKey("lock").value(), holder);
  EXPECT_TRUE(conn_.DeleteKeyIfValue("lock", holder).value());
  EXPECT_EQ(server_->Command({"EXISTS", "orv-admin-api-lock"}), "0");
  // Releasing a claim that is already gone answers false and is no error.
  EXPECT_FALSE(conn_.DeleteKeyIfValue("lock", holder).value());
  EXPECT_TRUE(conn_.SetKeyIfAbsent("lock", "next", 5).value());
}

// A one-time token is checked and its successor stored in one step; keys of any connection
// are read in the same round trip, after it.
TEST_F(RedisConnectionTest, ReplacesAValueOnlyWhileItHoldsTheGivenOne) {
  // This connection has a prefix of its own, without a separator at its end, so n1 is stored as
  // orv-node-prefixn1.
  RedisConnection nodes{std::string(kNodeNonceConnPrefix)};
  ASSERT_TRUE(nodes.SetKey("n1", "token-1", 0));
  ASSERT_TRUE(conn_.SetKey("counter", "42", 0));
  // The keys read along belong to another connection, so they are handed over as full names; the
  // connection that does the replacing does not add its own prefix to them.
  const std::vector<std::string> along = {conn_.FullKeyName("counter"),
                                          conn_.FullKeyName("missing")};
  for (const std::string& wrong :
       {std::string("token-2"), std::string("token-"), std::string("token-1x"), std::string()}) {
    auto refused = nodes.ReplaceKeyIfValue("n1", wrong, "stolen", along);
    ASSERT_TRUE(refused) << refused.error().message;
    // A value that does not match is a normal answer with replaced set to false, not an error.
    EXPECT_FALSE(refused->replaced) << wrong;
  }
  // A missing key matches no expected value, and the attempt must not create it; the check after
  // this one confirms that.
  EXPECT_FALSE(nodes.ReplaceKeyIfValue("n2", "token-1", "stolen").value().replaced);
  EXPECT_EQ(server_->Command({"EXISTS", "orv-node-prefixn2"}), "0");
  EXPECT_EQ(server_->Command({"GET", "orv-node-prefixn1"}), "token-1");

  auto replaced = nodes.ReplaceKeyIfValue("n1", "token-1", "token-2", along);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_TRUE(replaced->replaced);
  EXPECT_EQ(server_->Command({"GET", "orv-node-prefixn1"}), "token-2");
  // The key had no lifetime before, and the replacement does not give it one.
  EXPECT_EQ(server_->Command({"TTL", "orv-node-prefixn1"}), "-1");
  // One result for each name, in the order given. A missing key fails only its own entry and
  // leaves the replacement and the other read intact.
  ASSERT_EQ(replaced->read.size(), 2u);
  EXPECT_EQ(replaced->read[0].value(), "42");
  ASSERT_FALSE(replaced->read[1]);
  EXPECT_TRUE(replaced->read[1].error().Is(ErrorKind::kNotFound));
  // The old token was used up by the replacement, so presenting it a second time is refused.
  EXPECT_FALSE(nodes.ReplaceKeyIfValue("n1", "token-1", "again").value().replaced);

  // Two callers with one token at once: one replaces it.
  std::atomic<int> won{0};
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&, t] {
        // All eight start from token-2. The first to succeed changes the stored value, and from
        // then on the comparison fails for the rest.
        auto r = nodes.ReplaceKeyIfValue("n1", "token-2", "next-" + std::to_string(t));
        ASSERT_TRUE(r) << r.error().message;
        if (r->replaced) ++won;
      });
    }
  }
  EXPECT_EQ(won.load(), 1);
  // Any of the eight may have won, so only the start of the value is checked; rfind with position
  // 0 matches nowhere but at the front.
  EXPECT_EQ(server_->Command({"GET", "orv-node-prefixn1"}).rfind("next-", 0), 0u);
}

TEST_F(RedisConnectionTest, PublishAndSubscribeUseBareChannelNames) {
  const std::string channel = "orv.cluster.notifications";
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<RedisMessage> received;
  // Written by the subscriber's thread and read here only after the join, which is why it needs no
  // lock.
  Status ended;
  std::jthread subscriber([&](std::stop_token stop) {
    // The listener's prefix must not appear in the channel name; the publisher has a different
    // one, and the two could not meet if either were added.
    RedisConnection listener{std::string(kNodeIDConnPrefix)};
    ended = listener.StartPubSubHandler(
        channel,
        [&](const RedisMessage& m) {
          // The handler runs while the test's own thread waits on the same vector, so both sides
          // hold the lock to touch it.
          std::lock_guard lock(mu);
          received.push_back(m);
          arrived.notify_all();
        },
        stop);
  });
  // Wait for the subscription, then publish once from outside and once through RedisConn.
  for (int i = 0; i < 200 && server_->Command({"PUBSUB", "NUMSUB", channel}) != channel + "\n1";
       ++i) {
    // Redis keeps no messages for late subscribers, so publishing too early would lose them. The
    // poll gives up after 200 tries of 10 ms each, about 2 s; the support command shows the array
    // reply as lines, the channel name and then the count.
    std::this_thread::sleep_for(10ms);
  }
  // PUBLISH answers with the number of receivers, so 1 confirms that the subscription is in place.
  ASSERT_EQ(server_->Command({"PUBLISH", channel, "from outside"}), "1");
  ASSERT_TRUE(conn_.Publish(channel, "from us"));
  {
    std::unique_lock lock(mu);
    // The condition guards against wakeups with only one message there, and the 5 s limit turns a
    // lost message into a failed check instead of a hang.
    arrived.wait_for(lock, 5s, [&] { return received.size() >= 2; });
  }
  // The stop has to come before the join, because the handler otherwise goes on waiting for
  // messages and the join would not return.
  subscriber.request_stop();
  subscriber.join();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].channel, channel);
  EXPECT_EQ(received[0].payload, "from outside");
  // The pattern is empty because the subscription names the channel itself.
  EXPECT_EQ(received[0].pattern, "");
  EXPECT_EQ(received[1].payload, "from us");
  // A requested stop also ends in an error, of kind kClosed, so callers must look at the kind to
  // tell an orderly end from a failure.
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(ErrorKind::kClosed));
}

TEST_F(RedisConnectionTest, ConnectPicksUpChangedSettings) {
  RedisServer second;
  ASSERT_TRUE(conn_.SetKey("where", "first", 0));
  UseRedis([&](auto& c) { c.RedisAddrs = {second.address()}; });
  // The installed client keeps its server until the next Connect.
  ASSERT_TRUE(conn_.SetKey("still", "first", 0));
  EXPECT_EQ(server_->Command({"GET", "orv-admin-api-still"}), "first");
  // This is the step that puts the new address into use; changing the configuration alone left the
  // client where it was.
  EXPECT_TRUE(conn_.Connect());
  ASSERT_TRUE(conn_.SetKey("where", "second", 0));
  EXPECT_EQ(second.Command({"GET", "orv-admin-api-where"}), "second");
  // The first server still holds its own value, which shows that the later write went to the
  // second one alone.
  EXPECT_EQ(server_->Command({"GET", "orv-admin-api-where"}), "first");
}

TEST(RedisConnectionFaults, UnreachableServerIsTheCommandsErrorAndRecoveryIsAutomatic) {
  RedisServer server;
  UseRedis([&](auto& c) {
    c.RedisAddrs = {server.address()};
    // A short timeout bounds the calls that are made while the server is down.
    c.RedisTimeout = 1;
  });
  RedisConnection conn{std::string(kNonceConnPrefix)};
  ASSERT_TRUE(conn.SetKey("n", "1", 0));
  server.Kill();
  // Only failure is asked of the first command after the kill; the error kind is checked on the
  // one that follows.
  EXPECT_FALSE(conn.GetKey("n"));
  auto refused = conn.SetKey("n", "2", 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kUnavailable));

  // A subscriber returns the failure instead of waiting for ever.
  auto subscribed = conn.StartPubSubHandler("c", [](const RedisMessage&) {});
  EXPECT_FALSE(subscribed);

  server.Start();
  // The same connection is used without a new Connect, so it must reach the restarted server by
  // itself.
  ASSERT_TRUE(conn.SetKey("n", "3", 0));
  EXPECT_EQ(server.Command({"GET", "orv-nonce-prefixn"}), "3");
  UseRedis([](auto&) {});
}

TEST(RedisConnectionFaults, SubscriberReturnsWhenTheServerGoesAway) {
  RedisServer server;
  UseRedis([&](auto& c) { c.RedisAddrs = {server.address()}; });
  // With an empty prefix, keys would be used as they are; the channel name carries no prefix in
  // any case.
  RedisConnection conn{""};
  Status ended;
  std::jthread subscriber(
      [&] { ended = conn.StartPubSubHandler("c", [](const RedisMessage&) {}); });
  for (int i = 0; i < 200 && server.Command({"PUBSUB", "NUMSUB", "c"}) != "c\n1"; ++i) {
    // The server may be killed only once the subscription stands. Earlier, the test would meet a
    // failed connection attempt instead of a connection lost while listening.
    std::this_thread::sleep_for(10ms);
  }
  server.Kill();
  // No stop is requested here, so the join returns only if the subscriber notices the lost
  // connection by itself.
  subscriber.join();
  ASSERT_FALSE(ended);
  // The kind differs from the kClosed of a requested stop, which lets a caller decide whether to
  // subscribe again.
  EXPECT_TRUE(ended.error().Is(ErrorKind::kConnectionLost)) << ended.error().message;
  UseRedis([](auto&) {});
}

// A loopback peer that reads commands and writes back what `answer` makes of each (raw RESP).
class CommandPeer {
 public:
  using Answer = std::function<std::string(const redis::Command&)>;
  // Binds to a free loopback port and starts the accepting thread. The listening socket is ready
  // before the constructor returns, so a client may connect as soon as it has the address.
  explicit CommandPeer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in the zeroed address is 0, which lets the system choose a free one; getsockname
    // then reads the chosen port back into the same structure.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      // ASSERT macros cannot be used in a constructor, so the failure is recorded and construction
      // goes on.
      ADD_FAILURE() << "command peer: no listening socket";
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::jthread([this] {
      for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // the listener was shut down
        // The destructor walks both vectors under this lock. The descriptor is stored along with
        // the thread that serves it, so that it can be shut down to wake that thread.
        std::lock_guard lock(mu_);
        clients_.push_back(fd);
        sessions_.emplace_back([this, fd] { Serve(fd); });
      }
    });
  }
  // The order matters. Shutting the listener down ends the accepting thread, after which no
  // session can be added; shutting the clients down wakes sessions blocked in recv; only when
  // these are joined are the descriptors closed, so no number can be reused under a running
  // session. Holding the lock while joining is possible because Serve does not take it.
  ~CommandPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    for (auto& session : sessions_) session.join();
    for (int fd : clients_) ::close(fd);
    ::close(listener_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Serves one client until it disconnects, sends something unreadable or cannot be written to.
  // Input is gathered until a command is complete, since one recv may bring half a command or
  // several at once.
  void Serve(int fd) {
    redis::RespReader reader;
    std::string pending;
    char buf[4096];
    // recv gives 0 when the client closes or the destructor shuts the socket down, and a negative
    // value on an error; either ends the session.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      pending.append(buf, static_cast<std::size_t>(n));
      std::string out;
      // Takes out all complete commands before anything is sent, so a pipeline of GET and EXPIRE
      // gets its two answers together and in order.
      for (;;) {
        std::size_t used = 0;
        redis::Reply command;
        std::string error;
        auto status = reader.Parse(pending, used, command, error);
        // The bytes the parser has used are dropped before its status is looked at, so the next
        // round begins at the first unread byte.
        pending.erase(0, used);
        if (status == redis::RespReader::Status::Error) return;
        if (status == redis::RespReader::Status::NeedMore) break;
        redis::Command words;
        // A client sends a command as an array of strings; the answer function gets just the
        // words.
        for (const auto& word : command.elements) words.push_back(word.str);
        out += answer_(words);
      }
      // When only part of a command has arrived there is nothing to send; a send of 0 bytes
      // returns 0, which equals the size, and the session goes on. MSG_NOSIGNAL keeps a client
      // that has gone away from ending the test process with SIGPIPE.
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        return;
      }
    }
  }

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  // Guards the two vectors below, which the accepting thread fills and the destructor empties out.
  std::mutex mu_;
  std::vector<int> clients_;
  std::vector<std::jthread> sessions_;
  // Started only in the constructor's body, when the members it uses already exist.
  std::jthread acceptor_;
};

// Sends back every command as its own reply, as a socket connected to itself does: an array of
// its words. (Commands that answer an array of strings, such as LRANGE, cannot tell such a peer
// from Redis.)
class EchoPeer : public CommandPeer {
 public:
  // The words are encoded again just as a client sends them, so the reply is an array whatever the
  // command should have answered.
  EchoPeer()
      : CommandPeer([](const redis::Command& command) {
          std::string echo;
          redis::AppendCommand(echo, command);
          return echo;
        }) {}
};

// A reply in RESP.
std::string Encoded(const redis::Reply& reply) {
  using Type = redis::Reply::Type;
  // Turns a parsed reply back into its wire form, so that a real server's answer can be passed on
  // to the client in front.
  switch (reply.type) {
    case Type::Nil:
      // A missing value is a string of length -1, which differs from the empty string of length 0.
      return "$-1\r\n";
    case Type::Status:
      return "+" + reply.str + "\r\n";
    case Type::Error:
      return "-" + reply.str + "\r\n";
    case Type::Integer:
      return ":" + std::to_string(reply.integer) + "\r\n";
    case Type::String:
      // The length counts bytes and comes first, so a value may itself hold line breaks; 42
      // becomes $2, then 42, each ended by CR LF.
      return "$" + std::to_string(reply.str.size()) + "\r\n" + reply.str + "\r\n";
    case Type::Array: {
      std::string out = "*" + std::to_string(reply.elements.size()) + "\r\n";
      // Elements may be arrays themselves, so each is encoded by the same function.
      for (const auto& item : reply.elements) out += Encoded(item);
      return out;
    }
  }
  return {};
}

// Stands in front of a real server and answers EXPIRE with options as a server before 7.0
// does, and GETEX as one before 6.2 does when it does not know it; every other command goes
// through. Keeps the commands it saw (EXPIRE with its option).
class ServerBefore7 {
 public:
  explicit ServerBefore7(const RedisServer& server, bool knows_getex = true)
      : knows_getex_(knows_getex), real_(redis::NewClient({.addrs = {server.address()}})) {}
  std::string address() const { return peer_.address(); }

  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    // Hands the record over and empties it, so each call reports only the commands since the one
    // before.
    return std::exchange(seen_, {});
  }

 private:
  std::string Forward(const redis::Command& command) {
    // EXPIRE with key and seconds has three words; a fourth is the option, such as XX. The plain
    // form goes through to the real server.
    const bool with_option = command.front() == "EXPIRE" && command.size() > 3;
    {
      std::lock_guard lock(mu_);
      // Recorded before any answer goes out, so a test that has its result will also find the
      // command in the record.
      seen_.push_back(with_option ? "EXPIRE " + command.back() : command.front());
    }
    if (with_option) return "-ERR wrong number of arguments for 'expire' command\r\n";
    if (!knows_getex_ && command.front() == "GETEX") {
      return "-ERR unknown command `GETEX`, with args beginning with: `" + command[1] + "`, \r\n";
    }
    auto reply = real_->Do(command);
    // A failure of the real server becomes an error reply, so that the client still gets exactly
    // one answer for each command.
    if (!reply) return "-" + reply.error().message + "\r\n";
    return Encoded(*reply);
  }

  const bool knows_getex_;
  std::shared_ptr<redis::Client> real_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  // Must stay the last member. Its threads call Forward, which uses all the members above, so it
  // has to be built after them; being destroyed first, it joins its sessions while those members
  // still exist.
  CommandPeer peer_{[this](const redis::Command& command) { return Forward(command); }};
};

TEST_F(RedisConnectionTest, ReadingWithRenewalRestartsOnlyAnExistingLifetime) {
  ASSERT_TRUE(conn_.SetKey("timed", "t", 20));
  ASSERT_TRUE(conn_.SetKey("lasting", "l", 0));
  EXPECT_EQ(conn_.GetKeyAndRenew("timed", 120).value(), "t");
  // The key started with 20 s, so more than 110 can only come from the renewal.
  EXPECT_GT(conn_.GetKeyTTL("timed").value(), 110);
  EXPECT_EQ(conn_.GetKeyAndRenew("lasting", 120).value(), "l");
  // The default renewal touches only a key that already has a lifetime; a key meant to last must
  // not begin to expire because it was read.
  EXPECT_EQ(conn_.GetKeyTTL("lasting").value(), -1);
  auto missing = conn_.GetKeyAndRenew("absent", 120);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message;
  EXPECT_EQ(conn_.GetKeyTTL("absent").value(), -2);

  // One round trip of plain commands: no script runs on the server.
  server_->Command({"CONFIG", "RESETSTAT"});
  ASSERT_TRUE(conn_.GetKeyAndRenew("timed", 120));
  const std::string stats = server_->Command({"INFO", "commandstats"});
  // The comma ends the number, so a count of 10 or more would not match.
  EXPECT_NE(stats.find("cmdstat_get:calls=1,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("cmdstat_expire:calls=1,"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("cmdstat_eval"), std::string::npos) << stats;

  // A session store that is not a string is the read's error.
  server_->Command({"LPUSH", "orv-admin-api-list", "x"});
  auto wrong = conn_.GetKeyAndRenew("list", 120);
  ASSERT_FALSE(wrong);
  // The wrong type is reported by the server, so its kind is kRemote and not that of a missing
  // key.
  EXPECT_TRUE(wrong.error().Is(ErrorKind::kRemote)) << wrong.error().message;
}

// The renewed read with another key read in the same round trip: each key's value or
// not-found comes back on its own, the renewal as GetKeyAndRenew's; a server before 7.0 gets
// the two reads apart, renewed by script as GetKeyAndRenew renews there.
TEST_F(RedisConnectionTest, ReadingWithRenewalReadsAnotherKeyAlong) {
  using Renewal = RedisConnection::Renewal;
  ASSERT_TRUE(conn_.SetKey("timed", "t", 20));
  ASSERT_TRUE(conn_.SetKey("counter", "42", 0));
  struct Case {
    const char* key;
    const char* along;
    Renewal renewal;
    const char* value;  // null: not found
    const char* along_value;
  };
  // The order matters for the old server. The first case makes it refuse EXPIRE with its option,
  // so the connection already renews by script when the kNone case comes; with kNone first, that
  // read would not renew.
  const Case cases[] = {
      {"timed", "counter", Renewal::kIfExpiring, "t", "42"},
      {"timed", "counter", Renewal::kNone, "t", "42"},
      {"timed", "absent", Renewal::kAlways, "t", nullptr},
      {"absent", "counter", Renewal::kIfExpiring, nullptr, "42"},
  };
  for (const bool before7 : {false, true}) {
    ServerBefore7 old_server(*server_);
    if (before7) {
      UseRedis([&](auto& c) { c.RedisAddrs = {old_server.address()}; });
      conn_.Connect();
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.key) + " with " + c.along + (before7 ? " before 7.0" : ""));
      // Puts the lifetime back to 20 s, sent straight to the real server, so that a renewal in one
      // case cannot pass for one in the next.
      server_->Command({"EXPIRE", "orv-admin-api-timed", "20"});
      if (!before7) server_->Command({"CONFIG", "RESETSTAT"});
      // Starts as a failure, so a call that leaves it untouched cannot be taken for one that read
      // a value.
      Result<std::string> along = Fail("unset");
      auto value = conn_.GetKeyAndRenewReadingAlong(c.key, 120, c.renewal, c.along, along);
      // Each read: the value wanted, or not found when none is.
      auto expect_read = [](const auto& read, const char* want) {
        if (want) {
          ASSERT_TRUE(read) << read.error().message;
          EXPECT_EQ(*read, want);
        } else {
          ASSERT_FALSE(read);
          EXPECT_TRUE(read.error().Is(ErrorKind::kNotFound)) << read.error().message;
        }
      };
      expect_read(value, c.value);
      expect_read(along, c.along_value);
      // As GetKeyAndRenew: once a server before 7.0 refused, every read renews by script.
      const bool renews = c.value && (c.renewal != Renewal::kNone || before7);
      EXPECT_EQ(conn_.GetKeyTTL("timed").value() > 110, renews);
      if (!before7) {
        // Plain commands only, sent together: no script.
        const std::string stats = server_->Command({"INFO", "commandstats"});
        EXPECT_EQ(stats.find("cmdstat_eval"), std::string::npos) << stats;
      }
    }
    // The connection goes back to the shared server before the old one is destroyed at the end of
    // this round.
    UseRedis([&](auto& c) { c.RedisAddrs = {server_->address()}; });
    conn_.Connect();
  }
}

// Several keys read along: each one's value or not-found in the order named, whatever was
// read along before on the thread (longer lists, then shorter), on a server before 7.0 too.
TEST_F(RedisConnectionTest, ReadingWithRenewalReadsSeveralKeysAlong) {
  using Renewal = RedisConnection::Renewal;
  ASSERT_TRUE(conn_.SetKey("timed", "t", 20));
  ASSERT_TRUE(conn_.SetKey("one", "1", 0));
  ASSERT_TRUE(conn_.SetKey("two", "2", 0));
  // The lists cover names out of order, a missing key, no names at all and repeated names. Their
  // lengths of 3, 2, 1, 0 and 4 would expose results left over from a longer call.
  const std::vector<std::vector<std::string_view>> lists = {
      {"one", "two", "absent"}, {"two", "one"}, {"absent"}, {}, {"one", "one", "two", "two"}};
  for (const bool before7 : {false, true}) {
    ServerBefore7 old_server(*server_);
    if (before7) {
      UseRedis([&](auto& c) { c.RedisAddrs = {old_server.address()}; });
      conn_.Connect();
    }
    for (const auto& names : lists) {
      SCOPED_TRACE(std::to_string(names.size()) + " keys" + (before7 ? " before 7.0" : ""));
      // The caller provides one slot for each name. Each starts as a failure, so a slot that was
      // skipped shows up in the checks below.
      std::vector<Result<std::string>> along(names.size(), Fail("unset"));
      auto value = conn_.GetKeyAndRenewReadingAlong("timed", 120, Renewal::kIfExpiring, names,
                                                    along);
      ASSERT_TRUE(value) << value.error().message;
      EXPECT_EQ(*value, "t");
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "absent") {
          ASSERT_FALSE(along[i]);
          EXPECT_TRUE(along[i].error().Is(ErrorKind::kNotFound)) << along[i].error().message;
        } else {
          ASSERT_TRUE(along[i]) << along[i].error().message;
          EXPECT_EQ(*along[i], names[i] == "one" ? "1" : "2");
        }
      }
    }
    UseRedis([&](auto& c) { c.RedisAddrs = {server_->address()}; });
    conn_.Connect();
  }
}

TEST_F(RedisConnectionTest, AServerBefore7RenewsByScriptAfterItsFirstRefusal) {
  ServerBefore7 old_server(*server_);
  // No Connect is needed: this connection has not been used yet in the test, so its first command
  // goes to the old server.
  UseRedis([&](auto& c) { c.RedisAddrs = {old_server.address()}; });
  ASSERT_TRUE(conn_.SetKey("timed", "t", 20));
  ASSERT_TRUE(conn_.SetKey("lasting", "l", 0));
  // Discards what the preparation sent, so the next record holds only the read under test.
  old_server.Seen();

  EXPECT_EQ(conn_.GetKeyAndRenew("timed", 120).value(), "t");
  // The refused EXPIRE is followed by the script within the same call, so the caller gets the
  // value and the renewal and sees no error.
  EXPECT_EQ(old_server.Seen(), (std::vector<std::string>{"GET", "EXPIRE XX", "EVAL"}));
  EXPECT_GT(conn_.GetKeyTTL("timed").value(), 110);
  EXPECT_EQ(conn_.GetKeyAndRenew("lasting", 120).value(), "l");
  EXPECT_EQ(conn_.GetKeyTTL("lasting").value(), -1);
  auto missing = conn_.GetKeyAndRenew("absent", 120);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message;
  EXPECT_EQ(conn_.GetKeyTTL("absent").value(), -2);
  // Each TTL comes from a GetKeyTTL check, the first from the one made just after the last record.
  // Between them the reads send EVAL alone, with no new attempt at EXPIRE XX, so the refusal is
  // remembered.
  EXPECT_EQ(old_server.Seen(), (std::vector<std::string>{"TTL", "EVAL", "TTL", "EVAL", "TTL"}));

  // A new connection may reach another server: the plain commands are tried again.
  UseRedis([&](auto& c) { c.RedisAddrs = {server_->address()}; });
  // Connecting again forgets the refusal; without it the connection would go on using the script
  // on a server that does not need it.
  conn_.Connect();
  server_->Command({"CONFIG", "RESETSTAT"});
  ASSERT_TRUE(conn_.GetKeyAndRenew("timed", 120));
  EXPECT_EQ(server_->Command({"INFO", "commandstats"}).find("cmdstat_eval"), std::string::npos);
}

// GETEX alone for a key known to live for the lifetime after its last use: its lifetime starts
// again whether or not it had one. A lifetime of 0 or below is none to start. A server before
// 6.2 refuses GETEX and renews by script from then on.
TEST_F(RedisConnectionTest, ReadingWithRenewalAlwaysStartsTheLifetimeWithOneCommand) {
  using Renewal = RedisConnection::Renewal;
  ASSERT_TRUE(conn_.SetKey("timed", "t", 20));
  ASSERT_TRUE(conn_.SetKey("lasting", "l", 0));
  server_->Command({"CONFIG", "RESETSTAT"});
  EXPECT_EQ(conn_.GetKeyAndRenew("timed", 120, Renewal::kAlways).value(), "t");
  // With a lifetime of 0 the read is sent as a plain GET, which is why the statistics below show
  // one GET and only two GETEX calls, for timed and for absent.
  EXPECT_EQ(conn_.GetKeyAndRenew("lasting", 0, Renewal::kAlways).value(), "l");
  auto missing = conn_.GetKeyAndRenew("absent", 120, Renewal::kAlways);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message;
  const std::string stats = server_->Command({"INFO", "commandstats"});
  EXPECT_NE(stats.find("cmdstat_getex:calls=2,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("cmdstat_get:calls=1,"), std::string::npos) << stats;  // lifetime 0
  EXPECT_EQ(stats.find("cmdstat_eval"), std::string::npos) << stats;
  EXPECT_GT(conn_.GetKeyTTL("timed").value(), 110);
  EXPECT_EQ(conn_.GetKeyTTL("lasting").value(), -1);
  EXPECT_EQ(conn_.GetKeyTTL("absent").value(), -2);
  // Unlike the default renewal, kAlways gives a lifetime even to a key that had none.
  EXPECT_EQ(conn_.GetKeyAndRenew("lasting", 120, Renewal::kAlways).value(), "l");
  EXPECT_GT(conn_.GetKeyTTL("lasting").value(), 110);

  // PERSIST takes the lifetime away again; a key without one or a missing key is no failure.
  ASSERT_TRUE(conn_.Persist("lasting"));
  EXPECT_EQ(conn_.GetKeyTTL("lasting").value(), -1);
  ASSERT_TRUE(conn_.Persist("lasting"));
  ASSERT_TRUE(conn_.Persist("absent"));

  // This one refuses GETEX as well, so the script has to take over from the first kAlways read.
  ServerBefore7 old_server(*server_, false);
  UseRedis([&](auto& c) { c.RedisAddrs = {old_server.address()}; });
  conn_.Connect();
  ASSERT_TRUE(conn_.SetKey("timed", "t", 20));
  old_server.Seen();
  EXPECT_EQ(conn_.GetKeyAndRenew("timed", 120, Renewal::kAlways).value(), "t");
  EXPECT_EQ(old_server.Seen(), (std::vector<std::string>{"GETEX", "EVAL"}));
  EXPECT_GT(conn_.GetKeyTTL("timed").value(), 110);
  EXPECT_EQ(conn_.GetKeyAndRenew("timed", 120, Renewal::kAlways).value(), "t");
  // The TTL belongs to the check just above. The second read goes straight to the script and does
  // not try GETEX again.
  EXPECT_EQ(old_server.Seen(), (std::vector<std::string>{"TTL", "EVAL"}));
}

// GET alone for a key known to have no lifetime, and EXPIRE ... XX alone afterwards for one
// that turned out to have one: the same as both together, on any server.
TEST_F(RedisConnectionTest, ReadingWithoutRenewalAndRenewingAfterwards) {
  ServerBefore7 old_server(*server_);
  for (const bool before_7 : {false, true}) {
    SCOPED_TRACE(before_7 ? "server before 7.0" : "server 7.0");
    UseRedis([&](auto& c) {
      c.RedisAddrs = {before_7 ? old_server.address() : server_->address()};
    });
    conn_.Connect();
    // Stored anew in each round, since the round before left this key with a renewed lifetime.
    ASSERT_TRUE(conn_.SetKey("timed", "t", 20));
    ASSERT_TRUE(conn_.SetKey("lasting", "l", 0));
    // Cleared after the preparation, so that the single GET counted below is the read itself.
    server_->Command({"CONFIG", "RESETSTAT"});
    EXPECT_EQ(conn_.GetKeyAndRenew("timed", 120, RedisConnection::Renewal::kNone).value(), "t");
    if (!before_7) {
      const std::string stats = server_->Command({"INFO", "commandstats"});
      EXPECT_NE(stats.find("cmdstat_get:calls=1,"), std::string::npos) << stats;
      EXPECT_EQ(stats.find("cmdstat_expire"), std::string::npos) << stats;
    }
    // The read left the lifetime alone, so it is still at most the 20 s it started with.
    EXPECT_LE(conn_.GetKeyTTL("timed").value(), 20);
    // The old server refuses EXPIRE with an option, yet the call must succeed and have the same
    // effect there.
    ASSERT_TRUE(conn_.ExpireIfExpiring("timed", 120));
    EXPECT_GT(conn_.GetKeyTTL("timed").value(), 110);
    ASSERT_TRUE(conn_.ExpireIfExpiring("lasting", 120));
    EXPECT_EQ(conn_.GetKeyTTL("lasting").value(), -1);
    // A missing key is no failure, and the call does not create it.
    ASSERT_TRUE(conn_.ExpireIfExpiring("absent", 120));
    EXPECT_EQ(conn_.GetKeyTTL("absent").value(), -2);
  }
}

template <class T>
Status Done(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return Ok();
}

TEST(RedisConnectionFaults, AReplyOfTheWrongTypeIsAnErrorNotASuccess) {
  // Every command comes back as an array, a type that none of the operations below expects. Each
  // has to check the type of its reply and not merely that one arrived.
  EchoPeer peer;
  UseRedis([&](auto& c) {
    c.RedisAddrs = {peer.address()};
    c.RedisTimeout = 2;
  });
  RedisConnection conn{std::string(kRedisConnPrefix)};
  const std::vector<std::pair<std::string, std::function<Status()>>> operations = {
      {"SetKey", [&] { return conn.SetKey("session", "{}", 0); }},
      {"SetKey with lifetime", [&] { return conn.SetKey("session", "{}", 60); }},
      {"Expire", [&] { return conn.Expire("session", 60); }},
      {"DeleteKey", [&] { return conn.DeleteKey("session"); }},
      {"Lpush", [&] { return conn.Lpush("list", "token"); }},
      {"Publish", [&] { return conn.Publish("channel", "message"); }},
      {"AddScoredMembers",
       [&] {
         return conn.AddScoredMembers("pool", {{1, "a|b"}});
       }},
      {"Flush", [&] { return conn.Flush(); }},
      {"GetKey", [&] { return Done(conn.GetKey("session")); }},
      {"GetKeyAndRenew", [&] { return Done(conn.GetKeyAndRenew("session", 60)); }},
      {"SetKeyIfAbsent", [&] { return Done(conn.SetKeyIfAbsent("claim", "t", 60)); }},
      {"IncrementKey", [&] { return Done(conn.IncrementKey("count", 60)); }},
  };
  for (const auto& [name, operation] : operations) {
    auto done = operation();
    EXPECT_FALSE(done) << name << " took an echo of its command for success";
    if (!done) {
      // The kind matters as well: kNotFound would make a caller believe that the key does not
      // exist, when in truth the answer could not be read.
      EXPECT_NE(done.error().kind, ErrorKind::kNotFound) << name << ": " << done.error().message;
    }
  }
  UseRedis([](auto&) {});
}

TEST(RedisConnectionModes, ClusterSpreadsKeysAndListsEveryMaster) {
  test_support::RedisClusterSet cluster(3);
  UseRedis([&](auto& c) {
    c.EnableCluster = true;
    // One seed address is enough; the connection has to learn the other two masters from it.
    c.RedisAddrs = {cluster.addresses().front()};
  });
  RedisConnection conn{std::string(kNodeIDConnPrefix)};
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    want.push_back("node" + std::to_string(i));
    ASSERT_TRUE(conn.SetKey(want.back(), "v", 0));
  }
  // The slot of a key follows from its name, so the 40 fixed names spread the same way in each
  // run, and no master may be left empty.
  for (int n = 0; n < cluster.size(); ++n) EXPECT_NE(cluster.node(n).Command({"DBSIZE"}), "0");
  EXPECT_EQ(conn.GetKey("node7").value(), "v");
  EXPECT_EQ(conn.IncrementKey("count", 60).value(), 1);
  // Removed again so that the listings below hold just the 40 names.
  ASSERT_TRUE(conn.DeleteKey("count"));

  // A master lists only its own keys, so the result must be gathered from all of them.
  auto keys = conn.Keys("*");
  ASSERT_TRUE(keys.status);
  EXPECT_EQ(Sorted(keys.names), Sorted(want));
  auto scanned = conn.Scan("node*", true);
  ASSERT_TRUE(scanned.status);
  EXPECT_EQ(Sorted(scanned.names), Sorted(want));
  auto none = conn.Scan("nothing*", true);
  // Finding nothing is a success with an empty list, unlike the failed listing further down.
  ASSERT_TRUE(none.status);
  EXPECT_TRUE(none.names.empty());

  // One master down: the listing fails, with what the others had.
  cluster.node(2).Pause();
  UseRedis([&](auto& c) {
    c.EnableCluster = true;
    c.RedisAddrs = {cluster.addresses().front()};
    // Limits the wait for the paused master to about a second.
    c.RedisTimeout = 1;
  });
  // Needed for the shorter timeout to apply, because the client in use keeps the settings it was
  // made with.
  conn.Connect();
  auto partial = conn.Scan("*", true);
  // Resumed as soon as the listing is done, since the flush below needs all the masters.
  cluster.node(2).Resume();
  EXPECT_FALSE(partial.status);
  EXPECT_LT(partial.names.size(), want.size());
  EXPECT_FALSE(partial.names.empty());
  // The names from a failed listing still carry the prefix, whereas a successful listing strips
  // it. Code that uses a partial result has to allow for that.
  for (const auto& name : partial.names) EXPECT_TRUE(name.starts_with("orv-nodeid-prefix"));

  ASSERT_TRUE(conn.Flush());
  for (int n = 0; n < cluster.size(); ++n) EXPECT_EQ(cluster.node(n).Command({"DBSIZE"}), "0");
  UseRedis([](auto&) {});
}

TEST(RedisConnectionModes, SentinelAndTlsSettingsReachTheServer) {
  test_support::RedisSentinelSet sentinel({.redis = {.password = "pw"}});
  UseRedis([&](auto& c) {
    // With a master name set, the addresses are those of the sentinels, which are asked where the
    // master is; they do not hold the keys themselves.
    c.RedisMasterName = sentinel.master_name();
    c.RedisAddrs = sentinel.sentinel_addresses();
    c.RedisPassword = "pw";
  });
  RedisConnection via_sentinel{""};
  ASSERT_TRUE(via_sentinel.SetKey("k", "via sentinel", 0));
  // The prefix is empty, so the key is stored as k, and finding it on the master shows that the
  // password was accepted there too.
  EXPECT_EQ(sentinel.master().Command({"GET", "k"}), "via sentinel");

  RedisServer tls({.tls = true});
  const std::string host_port = "localhost:" + std::to_string(tls.port());
  // Unverified, then verified against the system store, which here is the test CA.
  UseRedis([&](auto& c) {
    c.RedisAddrs = {host_port};
    c.RedisUseSSL = true;
    c.RedisSSLInsecureSkipVerify = true;
  });
  RedisConnection over_tls{""};
  ASSERT_TRUE(over_tls.SetKey("k", "over tls", 0));
  EXPECT_EQ(tls.Command({"GET", "k"}), "over tls");

  // UseRedis starts from the defaults, so leaving out the skip-verify flag is what turns
  // verification on.
  UseRedis([&](auto& c) {
    c.RedisAddrs = {host_port};
    c.RedisUseSSL = true;
  });
  over_tls.Connect();
  auto untrusted = over_tls.GetKey("k");  // the throwaway CA is nobody's root
  ASSERT_FALSE(untrusted);
  // The message has to name the certificate, so that a plain network failure cannot pass for a
  // refused one.
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos);
  ::setenv("SSL_CERT_FILE", tls.tls().ca_cert.c_str(), 1);
  // The variable is set before this Connect and stays until the read is done, so the new client
  // can find the test's authority whether it loads the store on connecting or at the first
  // command.
  over_tls.Connect();
  auto verified = over_tls.GetKey("k");
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(*verified, "over tls");
  UseRedis([](auto&) {});
}

}  // namespace
}  // namespace orv::dashboard::services
