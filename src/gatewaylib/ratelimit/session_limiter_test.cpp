/*
 * Runs the limiter against a test Redis server and checks both the verdicts and the keys left
 * behind. The Limiter suite runs its tests twice, through BlockingWay and PipelinedWay, so both
 * ways must agree; the SessionLimiter tests cover the in-memory buckets, the choice of method and
 * the logging. A pipelined verdict may come before the last writes have been run, so tests call
 * Settle before reading such keys. The key names checked are built from kHash, such as
 * "rate-limit-h4sh" and "quota-h4sh".
 */
#include "gatewaylib/ratelimit/session_limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "platform/redis/pipelined_connection.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::ratelimit {
namespace {

using namespace std::chrono_literals;
using platform::redis::Command;
using platform::redis::Reply;

constexpr std::string_view kKey = "org1secretkey0001";
constexpr std::string_view kHash = "h4sh";

// The limiter reached one of its two ways: blocking over the store, or on an event loop over a
// pipelined connection.
class Way {
 public:
  virtual ~Way() = default;
  virtual LimitVerdict Run(SessionLimiter& limiter, const LimitRequest& request,
                           const config::Config& conf) = 0;
  // Waits until every command sent so far has been run (unawaited ones too).
  virtual void Settle() {}
};

// Its calls return after the store has answered, so the empty Settle it inherits is enough.
class BlockingWay : public Way {
 public:
  explicit BlockingWay(const test_support::RedisServer& redis) {
    platform::redis::Options options;
    options.addrs = {redis.address()};
    store_ = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options));
  }
  LimitVerdict Run(SessionLimiter& limiter, const LimitRequest& request,
                   const config::Config& conf) override {
    return limiter.ForwardMessage(request, *store_, conf);
  }

 private:
  std::shared_ptr<storage::RedisCluster> store_;
};

class PipelinedWay : public Way {
 public:
  explicit PipelinedWay(const test_support::RedisServer& redis)
      : connection_(io_, [&] {
          platform::redis::ConnectParams params;
          params.address = redis.address();
          return params;
        }()) {}

  LimitVerdict Run(SessionLimiter& limiter, const LimitRequest& request,
                   const config::Config& conf) override {
    // The completion writes to these locals by reference, so Run drives the loop until it has been
    // called.
    std::optional<LimitVerdict> later;
    int calls = 0;
    auto now = limiter.ForwardMessage(request, connection_, conf, [&](LimitVerdict verdict) {
      later = verdict;
      ++calls;
    });
    if (now) {
      // A verdict returned at once means that the completion must not run as well.
      EXPECT_EQ(calls, 0);
      return *now;
    }
    RunUntil([&] { return later.has_value(); });
    EXPECT_EQ(calls, 1);
    // If nothing arrived, 99 matches no reason a test expects, so the caller's check fails too;
    // the ASSERT in RunUntil leaves just that function.
    return later.value_or(LimitVerdict{.reason = static_cast<SessionFailReason>(99)});
  }

  // The PING goes out behind the commands already sent on this connection, and Redis runs a
  // connection's commands in order, so its reply shows that the earlier ones have run.
  void Settle() override {
    struct Ping : platform::redis::PipelinedConnection::Waiter {
      Reply reply;
      bool done = false;
      void Replied(Status) override { done = true; }
    };
    // Shared with the connection as the waiter, and it holds the reply buffer, so the buffer lives
    // as long as the waiter does.
    auto ping = std::make_shared<Ping>();
    Command command = {"PING"};
    connection_.Send(std::span<const Command>(&command, 1), std::span<Reply>(&ping->reply, 1),
                     ping);
    RunUntil([&] { return ping->done; });
  }

 private:
  template <class Done>
  void RunUntil(Done done) {
    auto give_up = std::chrono::steady_clock::now() + 30s;
    // An io_context that ran out of work is stopped, and run_one_for would return at once until it
    // is restarted. The 100 ms slices below let the deadline be checked even when no event comes.
    io_.restart();
    while (!done() && std::chrono::steady_clock::now() < give_up) io_.run_one_for(100ms);
    ASSERT_TRUE(done());
  }

  // Declared before connection_, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  platform::redis::PipelinedConnection connection_;
};

// The parameter picks the way: true is pipelined, false is blocking. A test gets its own redis_
// and limiter_, so neither counters nor buckets carry over from another test.
class Limiter : public ::testing::TestWithParam<bool> {
 protected:
  Limiter() {
    if (GetParam()) {
      way_ = std::make_unique<PipelinedWay>(redis_);
    } else {
      way_ = std::make_unique<BlockingWay>(redis_);
    }
  }

  // The session is both read and counted into, so a test can look at its quota fields after the
  // call.
  LimitVerdict Forward(user::SessionState& session, bool dry_run = false,
                       std::string_view api_id = "api1") {
    LimitRequest request{.session = &session,
                         .counted = &session,
                         .key = kKey,
                         .key_hash = kHash,
                         .api_id = api_id,
                         .dry_run = dry_run};
    return way_->Run(limiter_, request, conf_);
  }
  std::string Redis(const std::vector<std::string>& command) { return redis_.Command(command); }

  // Declared before way_, so the server outlives the connections to it.
  test_support::RedisServer redis_;
  std::unique_ptr<Way> way_;
  SessionLimiter limiter_;
  config::Config conf_{};
};

user::SessionState RateSession(double rate, double per) {
  user::SessionState session;
  session.Rate = rate;
  session.Per = per;
  // A maximum of -1 means no quota, which leaves the rate limit alone to decide.
  session.QuotaMax = -1;
  return session;
}

TEST_P(Limiter, RollingWindowRefusesTheEleventhOfTenAndKeepsCounting) {
  conf_.EnableRedisRollingLimiter = true;
  auto session = RateSession(10, 60);
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(Forward(session).reason, sessionFailNone) << i;
  EXPECT_EQ(Forward(session).reason, sessionFailRateLimit);
  // Ten that passed and one that was refused.
  EXPECT_EQ(Redis({"ZCARD", "rate-limit-h4sh"}), "11");
  int ttl = std::stoi(Redis({"TTL", "rate-limit-h4sh"}));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 60);
  // A refused request is recorded too: a client that keeps sending stays refused.
  EXPECT_EQ(Forward(session).reason, sessionFailRateLimit);
  EXPECT_EQ(Redis({"ZCARD", "rate-limit-h4sh"}), "12");
  // The blocked marker belongs to the sentinel method; the rolling window does not write it.
  EXPECT_EQ(Redis({"EXISTS", "rate-limit-h4sh.BLOCKED"}), "0");
}

TEST_P(Limiter, NonTransactionalWindowCountsAlike) {
  conf_.EnableRedisRollingLimiter = true;
  // The window is then written without a transaction, but the rule stays: at a rate of 3 the
  // fourth is refused and still recorded.
  conf_.EnableNonTransactionalRateLimiter = true;
  auto session = RateSession(3, 60);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Forward(session).reason, sessionFailNone) << i;
  EXPECT_EQ(Forward(session).reason, sessionFailRateLimit);
  EXPECT_EQ(Redis({"ZCARD", "rate-limit-h4sh"}), "4");
}

// A window its peers filled to 9,999 hits (and hits older than the window, which go): the
// next request passes, the one after is refused, and the set holds every member as the peers
// and the control API read it: the hit's time in nanoseconds, scored by itself.
TEST_P(Limiter, AFullWindowIsCountedAndKeepsItsMembers) {
  conf_.EnableRedisRollingLimiter = true;
  auto session = RateSession(10'000, 60);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  Command fill = {"ZADD", "rate-limit-h4sh"};
  for (std::int64_t i = 0; i < 10'004; ++i) {
    // Four of them two minutes old.
    const std::int64_t at = i < 4 ? now - 120'000'000'000 - i : now - 1'000'000 - i;
    fill.push_back(std::to_string(at));
    fill.push_back(std::to_string(at));
  }
  ASSERT_EQ(Redis(fill), "10004");
  // Takes out the member written for i = 10,003. Of the 10,000 recent hits 9,999 remain, so the
  // next request is the 10,000th and passes, and the one after finds the window full.
  ASSERT_EQ(Redis({"ZREM", "rate-limit-h4sh", std::to_string(now - 1'000'000 - 10'003)}), "1");
  EXPECT_EQ(Forward(session).reason, sessionFailNone);
  EXPECT_EQ(Forward(session).reason, sessionFailRateLimit);
  if (GetParam()) {
    // The pipelined way counted the window without reading its members back.
    const std::string stats = Redis({"INFO", "commandstats"});
    EXPECT_EQ(stats.find("cmdstat_zrange:"), std::string::npos) << stats;
    EXPECT_NE(stats.find("cmdstat_zcard:calls=2,"), std::string::npos) << stats;
  }
  // 9,999 recent hits and the two requests; the four old ones are gone.
  EXPECT_EQ(Redis({"ZCARD", "rate-limit-h4sh"}), "10001");
  EXPECT_EQ(Redis({"ZCOUNT", "rate-limit-h4sh", "-inf", std::to_string(now - 60'000'000'000)}),
            "0");
  const std::string newest = Redis({"ZRANGE", "rate-limit-h4sh", "-1", "-1", "WITHSCORES"});
  const std::int64_t member = std::stoll(newest);
  EXPECT_GE(member, now);
  EXPECT_LT(member, now + 60'000'000'000);
  // The reply is text with the member first and its score after a separator.
  const double score = std::stod(newest.substr(newest.find_first_of(" \n,") + 1));
  // A score is a double, and near 1.7e18 neighbouring doubles are 256 apart, so it can match the
  // nanosecond member just roughly.
  EXPECT_NEAR(score, static_cast<double>(member), 1e3) << newest;
  const int ttl = std::stoi(Redis({"TTL", "rate-limit-h4sh"}));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 60);
}

TEST_P(Limiter, SentinelMarksTheOverflowAndRefusesTheNext) {
  conf_.EnableSentinelRateLimiter = true;
  auto session = RateSession(10, 60);
  // The ninth request finds eight earlier hits and writes no marker; the tenth finds nine and
  // does.
  for (int i = 1; i <= 9; ++i) ASSERT_EQ(Forward(session).reason, sessionFailNone) << i;
  // On the pipelined way the verdict may be out before the window and the marker are written.
  way_->Settle();
  EXPECT_EQ(Redis({"EXISTS", "rate-limit-h4sh.BLOCKED"}), "0");
  // The tenth overflows the window (rate - 2 earlier hits) and writes the marker, but is judged
  // by the marker as it was before it.
  EXPECT_EQ(Forward(session).reason, sessionFailNone);
  way_->Settle();
  EXPECT_EQ(Redis({"GET", "rate-limit-h4sh.BLOCKED"}), "1");
  int ttl = std::stoi(Redis({"TTL", "rate-limit-h4sh.BLOCKED"}));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 60);
  EXPECT_EQ(Forward(session).reason, sessionFailRateLimit);
  // A dry run reads the marker alone.
  EXPECT_EQ(Forward(session, true).reason, sessionFailRateLimit);
  way_->Settle();
  // Ten that passed and one refused; the dry run added nothing.
  EXPECT_EQ(Redis({"ZCARD", "rate-limit-h4sh"}), "11");
}

TEST_P(Limiter, QuotaCountsToItsMaximumWithTheRenewalAsExpiry) {
  // The rate stays 0, so no rate limit applies and the quota alone decides.
  user::SessionState session;
  session.QuotaMax = 3;
  session.QuotaRenewalRate = 3600;
  auto first = Forward(session);
  EXPECT_EQ(first.reason, sessionFailNone);
  EXPECT_TRUE(first.schedule_session_update);  // a new period began
  // The counter stands at 1 of 3.
  EXPECT_EQ(session.QuotaRemaining, 2);
  // Five seconds of slack for a slow run.
  EXPECT_NEAR(session.QuotaRenews, NowUnix() + 3600, 5);
  for (int i = 2; i <= 3; ++i) {
    auto verdict = Forward(session);
    EXPECT_EQ(verdict.reason, sessionFailNone) << i;
    EXPECT_FALSE(verdict.schedule_session_update) << i;
  }
  EXPECT_EQ(session.QuotaRemaining, 0);
  EXPECT_EQ(Forward(session).reason, sessionFailQuota);
  way_->Settle();
  // The refused fourth request was counted as well.
  EXPECT_EQ(Redis({"GET", "quota-h4sh"}), "4");
  int ttl = std::stoi(Redis({"TTL", "quota-h4sh"}));
  EXPECT_GT(ttl, 3500);
  EXPECT_LE(ttl, 3600);
}

TEST_P(Limiter, AScopedEntryCountsUnderItsScopeAndLeavesTheSessionsOwnQuota) {
  conf_.EnableRedisRollingLimiter = true;
  user::SessionState session;
  session.QuotaMax = 100;
  session.QuotaRemaining = 55;
  user::AccessDefinition right;
  right.AllowanceScope = "team";
  right.Limit = user::APILimit{.Rate = 5, .Per = 60, .QuotaMax = 3, .QuotaRenewalRate = 3600};
  session.AccessRights["api1"] = right;
  // Differs from `right` in the scope alone, so the checks below show that the scope decides which
  // entries are updated.
  user::AccessDefinition other = right;
  other.AllowanceScope = "";
  session.AccessRights["api2"] = other;

  EXPECT_EQ(Forward(session).reason, sessionFailNone);
  way_->Settle();
  EXPECT_EQ(Redis({"GET", "quota-team-h4sh"}), "1");
  EXPECT_EQ(Redis({"EXISTS", "quota-h4sh"}), "0");
  EXPECT_EQ(Redis({"ZCARD", "rate-limit-team-h4sh"}), "1");
  // One of the entry's own three is used; the session's maximum of 100 plays no part.
  EXPECT_EQ(session.AccessRights["api1"].Limit->QuotaRemaining, 2);
  EXPECT_EQ(session.AccessRights["api2"].Limit->QuotaRemaining, 0);  // another scope
  EXPECT_EQ(session.QuotaRemaining, 55);
  // An API the key does not list is refused as rate limited, without counting.
  EXPECT_EQ(Forward(session, false, "api9").reason, sessionFailRateLimit);
  // Unchanged by the refused request.
  EXPECT_EQ(Redis({"GET", "quota-team-h4sh"}), "1");
}

TEST_P(Limiter, APeriodOverWhoseCounterDidNotExpireStartsAnew) {
  Redis({"SET", "quota-h4sh", "3"});  // no expiry: a period that never ends
  user::SessionState session;
  session.QuotaMax = 3;
  session.QuotaRenewalRate = 3600;
  // The period ended ten seconds ago. The count becomes 4, past the maximum of 3, yet the request
  // passes as the first of a new period and leaves 2 remaining.
  session.QuotaRenews = NowUnix() - 10;
  auto verdict = Forward(session);
  EXPECT_EQ(verdict.reason, sessionFailNone);
  EXPECT_TRUE(verdict.schedule_session_update);
  EXPECT_EQ(session.QuotaRemaining, 2);
  EXPECT_NEAR(session.QuotaRenews, NowUnix() + 3600, 5);
  way_->Settle();
  EXPECT_EQ(Redis({"EXISTS", "quota-h4sh"}), "0");
  // Within the period the same count is refused.
  Redis({"SET", "quota-h4sh", "3"});
  // The first request moved QuotaRenews an hour ahead, so a count of 4 is now past the quota.
  EXPECT_EQ(Forward(session).reason, sessionFailQuota);
}

TEST_P(Limiter, ADryRunRecordsNothingAndChargesNoQuota) {
  conf_.EnableRedisRollingLimiter = true;
  auto session = RateSession(2, 60);
  session.QuotaMax = 10;
  session.QuotaRenewalRate = 60;
  EXPECT_EQ(Forward(session).reason, sessionFailNone);
  // Finds one hit under a rate of 2 and passes without adding a second; otherwise the next real
  // request would be refused.
  EXPECT_EQ(Forward(session, true).reason, sessionFailNone);
  EXPECT_EQ(Forward(session).reason, sessionFailNone);
  EXPECT_EQ(Forward(session, true).reason, sessionFailRateLimit);
  way_->Settle();
  EXPECT_EQ(Redis({"ZCARD", "rate-limit-h4sh"}), "2");
  // Two real requests were charged, the two dry runs were not.
  EXPECT_EQ(Redis({"GET", "quota-h4sh"}), "2");
}

TEST_P(Limiter, NoLimitsTouchNoCounters) {
  conf_.EnableRedisRollingLimiter = true;
  user::SessionState session;  // rate 0, quota 0
  EXPECT_EQ(Forward(session).reason, sessionFailNone);
  // Both 0 and -1 stand for no quota.
  session.QuotaMax = -1;
  EXPECT_EQ(Forward(session).reason, sessionFailNone);
  way_->Settle();
  EXPECT_EQ(Redis({"DBSIZE"}), "0");
}

TEST_P(Limiter, TheInMemoryLimiterSpendsTheTokenValue) {
  // No DRL report yet: the token value counts as a single node's (100), so a bucket of
  // 100 x rate holds `rate` requests.
  auto session = RateSession(3, 60);
  session.LastUpdated = "1700000000";
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Forward(session).reason, sessionFailNone) << i;
  // The three requests spent 300 tokens, so a dry run sees the empty bucket and reports the limit
  // without spending.
  EXPECT_EQ(Forward(session, true).reason, sessionFailRateLimit);
  EXPECT_EQ(Forward(session).reason, sessionFailRateLimit);
  // A changed session starts a new bucket.
  session.LastUpdated = "1700000001";
  EXPECT_EQ(Forward(session).reason, sessionFailNone);
  // Neither the window nor a quota counter was written.
  EXPECT_EQ(Redis({"DBSIZE"}), "0");
}

TEST_P(Limiter, AnUnreachableRedisNeverRefuses) {
  conf_.EnableRedisRollingLimiter = true;
  auto session = RateSession(1, 60);
  // With a rate and a quota of 1, a working Redis would refuse the second request; passing all
  // three shows that a failed command lets the request through.
  session.QuotaMax = 1;
  session.QuotaRenewalRate = 60;
  redis_.Stop();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Forward(session).reason, sessionFailNone) << i;
  conf_.EnableRedisRollingLimiter = false;
  conf_.EnableSentinelRateLimiter = true;
  EXPECT_EQ(Forward(session).reason, sessionFailNone);
}

// The suffix in a test's name tells which way failed.
INSTANTIATE_TEST_SUITE_P(Ways, Limiter, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pipelined" : "Blocking"; });

TEST(SessionLimiter, ThreeLiveNodesMakeEachRequestCostThreeShares) {
  auto drl = std::make_shared<DRL>();
  // Names the first server added below by its ID and host name, so that entry is this node and the
  // other two are peers.
  drl->SetThisServerID("self|h");
  ASSERT_TRUE(drl->AddOrUpdateServer({.HostName = "h", .ID = "self", .TagHash = "t"}));
  ASSERT_TRUE(drl->AddOrUpdateServer({.HostName = "h", .ID = "p1", .TagHash = "t"}));
  ASSERT_TRUE(drl->AddOrUpdateServer({.HostName = "h", .ID = "p2", .TagHash = "t"}));
  // Three live nodes at 100 each.
  ASSERT_EQ(drl->CurrentTokenValue(), 300);
  SessionLimiter limiter(drl);
  auto session = RateSession(6, 60);  // 600 tokens: two requests on this node
  // Each request takes 300 of the 600 tokens, so the third finds the bucket empty.
  EXPECT_FALSE(limiter.LimitDRL(session, kKey, "", {.Rate = 6, .Per = 60}, false));
  EXPECT_FALSE(limiter.LimitDRL(session, kKey, "", {.Rate = 6, .Per = 60}, false));
  EXPECT_TRUE(limiter.LimitDRL(session, kKey, "", {.Rate = 6, .Per = 60}, false));
}

// Requests of one key on many I/O threads at once: exactly the rate passes, for each of two
// keys counted side by side.
TEST(SessionLimiter, ManyThreadsOnOneKeyPassExactlyTheRate) {
  SessionLimiter limiter;
  const config::Config conf{};
  // A period of an hour keeps the bucket from resetting while the threads run.
  auto session = RateSession(500, 3600);
  session.LastUpdated = "1700000000";
  const std::string_view keys[] = {kKey, "org1secretkey0002"};
  std::atomic<int> passed[2] = {0, 0};
  std::atomic<int> refused[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The threads share one session as `counted`. That works because nothing writes to it here:
      // there is no quota and the legacy countdown is off.
      const LimitRequest request{.session = &session,
                                 .counted = &session,
                                 .key = keys[t % 2],
                                 .key_hash = kHash,
                                 .api_id = "api1"};
      for (int i = 0; i < 400; ++i) {
        auto verdict = limiter.DecideInMemory(request, conf);
        // A missing verdict would be counted on neither side, and the totals below would not add
        // up.
        if (verdict && verdict->reason == sessionFailNone) ++passed[t % 2];
        if (verdict && verdict->reason == sessionFailRateLimit) ++refused[t % 2];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(passed[k].load(), 500) << keys[k];
    // Four of the eight threads use each key, which makes 1600 tries: 500 pass and 1100 are
    // refused.
    EXPECT_EQ(refused[k].load(), 4 * 400 - 500) << keys[k];
  }
}

// Bucket names are built in place up to a length and on the heap beyond it: keys on both
// sides of it, and two long ones differing only in their last byte, each count alone.
TEST(SessionLimiter, ShortAndLongKeysEachHaveTheirOwnBucket) {
  SessionLimiter limiter;
  auto session = RateSession(2, 60);
  session.LastUpdated = "1700000000";
  const std::string long_a(300, 'a');
  // Differs from long_a at the 300th byte, so a shortened name would make the two share a bucket.
  const std::string long_b = long_a.substr(0, 299) + "b";
  for (const std::string& key : {std::string(kKey), long_a, long_b}) {
    SCOPED_TRACE(key.size());
    // A bucket holds two requests; the second scope starting afresh shows that the scope is part
    // of its name.
    for (const std::string_view scope : {"", "team"}) {
      EXPECT_FALSE(limiter.LimitDRL(session, key, scope, {.Rate = 2, .Per = 60}, false));
      EXPECT_FALSE(limiter.LimitDRL(session, key, scope, {.Rate = 2, .Per = 60}, false));
      // The dry run and the real request must agree on an empty bucket.
      EXPECT_TRUE(limiter.LimitDRL(session, key, scope, {.Rate = 2, .Per = 60}, true));
      EXPECT_TRUE(limiter.LimitDRL(session, key, scope, {.Rate = 2, .Per = 60}, false));
    }
  }
}

TEST(SessionLimiter, TheRateMethodFollowsConfigurationAndClusterSize) {
  struct Case {
    bool sentinel, rolling;
    double threshold, rate, per;
    std::size_t nodes;
    RateMethod method;
  };
  // A threshold of 0 is taken as 5 per node, as the first rows show. With 20, two nodes allow
  // 40/s, so 20/s goes to Redis. The last three rows show the order: a rate of 0 beats both
  // switches, and the sentinel beats the rolling window.
  for (const Case& c : std::vector<Case>{
           {false, false, 0, 100, 10, 2, RateMethod::kRedis},  // 10/s <= 2 x 5
           {false, false, 0, 200, 10, 2, RateMethod::kDRL},    // 20/s above it
           {false, false, 0, 100, 10, 1, RateMethod::kDRL},    // a single node
           {false, false, 20, 200, 10, 2, RateMethod::kRedis},
           {false, true, 0, 200, 10, 1, RateMethod::kRedis},
           {true, true, 0, 200, 10, 1, RateMethod::kSentinel},
           {true, true, 0, 0, 10, 1, RateMethod::kNone},
       }) {
    config::Config conf{};
    conf.EnableSentinelRateLimiter = c.sentinel;
    conf.EnableRedisRollingLimiter = c.rolling;
    conf.DRLThreshold = c.threshold;
    user::APILimit limit{.Rate = c.rate, .Per = c.per};
    EXPECT_EQ(ChooseRateMethod(conf, limit, true, c.nodes), c.method) << c.rate << " " << c.nodes;
  }
  config::Config conf{};
  // With rate limiting off for the request, the rate of 5 is not looked at.
  EXPECT_EQ(ChooseRateMethod(conf, {.Rate = 5, .Per = 1}, false, 1), RateMethod::kNone);
  EXPECT_EQ(FailReasonName(sessionFailQuota), "sessionFailQuota");
  // A number without a name is given as its digits.
  EXPECT_EQ(FailReasonName(7), "7");
}

TEST(SessionLimiter, LogsCarryTheKeyMaskedAndNoSession) {
  test_support::RedisServer redis;
  BlockingWay way(redis);
  config::Config conf{};
  conf.EnableRedisRollingLimiter = true;
  config::SetGlobal(conf);
  // The log level is shared by the process, so it is kept here and put back before the checks.
  log::Level before = log::Get().GetLevel();
  log::Get().SetLevel(log::Level::Debug);
  test_support::LogCapture captured;
  SessionLimiter limiter;
  auto session = RateSession(1, 60);
  session.QuotaMax = 1;
  session.QuotaRenewalRate = 60;
  // Placed in the session to show up in the log if its contents were ever written there.
  session.BasicAuthData.Password = "hunter2";
  // Keys not hashed: the counters are named after the key itself.
  LimitRequest request{
      .session = &session, .counted = &session, .key = kKey, .key_hash = kKey, .api_id = "api1"};
  // The first request logs both its rate key and its quota key; the second goes past the rate of
  // 1, so a refusal is covered too.
  way.Run(limiter, request, conf);
  way.Run(limiter, request, conf);
  log::Get().SetLevel(before);
  std::string text = captured.Text();
  EXPECT_NE(text.find("[RATELIMIT] Inbound raw key is: ****0001"), std::string::npos) << text;
  EXPECT_NE(text.find("[QUOTA] Quota limiter key is: quota-****0001"), std::string::npos) << text;
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::gatewaylib::ratelimit
