#include "gatewaylib/middleware/ratelimit/rate_limit_and_quota.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/spec/url_status.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/graphql/document_parser.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::middleware::ratelimit {
namespace {

// A keyed API "a" over a real Redis, with the rolling window as the rate method.
class KeyLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetGlobal([](config::Config& c) { c.EnableRedisRollingLimiter = true; });
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    auto stores = std::make_shared<NodeStores>();
    stores->raw =
        std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "", false);
    api_ = test_support::ApiWith(Json::object(), Json::object(),
                                 {{"use_keyless", false}, {"api_id", "a"}});
    api_->stores = stores;
  }
  void TearDown() override { config::SetGlobal(config::Config{}); }

  // A request of key "k1" with this session, run through the step on a worker.
  Outcome Call(const user::SessionState& session, ctx::RequestContext& context,
               bool may_block = true) {
    auto own = std::make_shared<user::SessionState>(session);
    own->SetKeyHash("h1");
    EXPECT_TRUE(context.SetSession(own, "k1", false));
    auto request = test_support::MakeRequest("GET", "/api/x");
    return test_support::RunStepIn(step_, *api_, request, context, may_block);
  }

  test_support::RedisServer redis_;
  std::shared_ptr<ApiContext> api_;
  RateLimitAndQuotaCheck step_;
};

user::SessionState Throttled(double per) {
  user::SessionState s;
  s.Rate = 1;
  s.Per = per;
  s.ThrottleRetryLimit = 2;
  s.ThrottleInterval = 1;
  s.QuotaMax = 10;
  s.QuotaRenewalRate = 3600;
  return s;
}

// Rate 1 per second: the second request waits a second and is then counted once, by the run
// that lets it through. Rate 1 per 5 s: the dry runs find no room, the request waits a third
// time and is refused whatever that run found. The dry runs charge no quota.
TEST_F(KeyLimits, ThrottledRetriesWaitAndCountTheRequestOnce) {
  struct Case {
    double per;
    int status;
    int throttle_level;
    const char* quota;  // the counter once both requests are done
  } cases[] = {{1, 200, 1, "2"}, {5, 429, 3, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.per);
    redis_.Cli({"FLUSHALL"});
    ctx::RequestContext first;
    EXPECT_EQ(Call(Throttled(c.per), first).code, 200);
    ctx::RequestContext second;
    auto started = std::chrono::steady_clock::now();
    auto outcome = Call(Throttled(c.per), second);
    EXPECT_EQ(outcome.code, c.status);
    if (c.status == 429) {
      EXPECT_EQ(outcome.error, "Rate limit exceeded");
    }
    EXPECT_EQ(second.ThrottleLevel(), c.throttle_level);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(c.throttle_level));
    EXPECT_EQ(redis_.Cli({"GET", "quota-h1"}), c.quota);
  }
}

TEST_F(KeyLimits, NothingIsCountedForIgnoredPathsLoopsOrBeforeAMoveToAWorker) {
  ctx::RequestContext ignored;
  ignored.request_status = std::string(spec::status::kStatusOkAndIgnore);
  EXPECT_EQ(Call(Throttled(60), ignored).code, 200);
  ctx::RequestContext looping;
  looping.IncLoopLevel(5);
  EXPECT_EQ(Call(Throttled(60), looping).code, 200);
  // On the I/O thread a key with throttled retries goes to a worker before it is counted.
  ctx::RequestContext io;
  EXPECT_EQ(Call(Throttled(60), io, false).code, kWouldBlock);
  EXPECT_EQ(redis_.Cli({"EXISTS", "quota-h1", "rate-limit-h1"}), "0");
}

// The key's depth limit is judged on the request the GraphQL step parsed, before anything is
// counted; with none in the context there is nothing to judge.
TEST_F(KeyLimits, GraphQLDepthAboveTheKeysLimitIsRefusedBeforeCounting) {
  auto stores = api_->stores;
  api_ = test_support::ApiWith(
      Json::object(), Json::object(),
      {{"use_keyless", false}, {"api_id", "a"}, {"graphql", {{"enabled", true}}}});
  api_->stores = stores;
  user::SessionState key = Throttled(60);
  key.ThrottleRetryLimit = 0;
  key.MaxQueryDepth = 2;
  struct Case {
    const char* query;  // null: no GraphQL request in the context; "": one that did not parse
    int code;
    const char* error;
  } cases[] = {
      {"{ a { b { c } } }", 403, "depth limit exceeded"},
      {"", 500, "there was a problem proxying the request"},
      {"{ a { b } }", 200, nullptr},
      {nullptr, 200, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query ? c.query : "none");
    redis_.Cli({"FLUSHALL"});
    ctx::RequestContext context;
    if (c.query) {
      auto graphql = std::make_shared<ctx::GraphQLRequest>();
      graphql->Query = c.query;
      if (*c.query) {
        graphql->Document = std::make_shared<platform::graphql::Document>(
            *platform::graphql::ParseDocument(c.query));
      }
      context.ctxSetGraphQLRequest(graphql);
    }
    auto outcome = Call(key, context);
    EXPECT_EQ(outcome.code, c.code);
    if (c.error) {
      EXPECT_EQ(outcome.error, c.error);
    }
    EXPECT_EQ(redis_.Cli({"EXISTS", "quota-h1"}), c.code == 200 ? "1" : "0");
  }
}

TEST(ThrottleOf, TheApiEntrysLimitReplacesTheSessions) {
  user::SessionState s;
  s.ThrottleRetryLimit = 1;
  s.ThrottleInterval = 2;
  EXPECT_EQ(ThrottleOf(s, "a").retry_limit, 1);
  s.AccessRights["a"].Limit = user::APILimit{.ThrottleInterval = 5, .ThrottleRetryLimit = 3};
  s.AccessRights["b"];
  EXPECT_EQ(ThrottleOf(s, "a").retry_limit, 3);
  EXPECT_EQ(ThrottleOf(s, "a").interval, 5);
  EXPECT_EQ(ThrottleOf(s, "b").retry_limit, 1) << "an entry without a limit keeps the session's";
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::ratelimit
