#include "gatewaylib/middleware/ratelimit/rate_limit_and_quota.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/chain.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/ratelimit/throttle_wait.hpp"
#include "gatewaylib/apispec/url_status.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/graphql/document_parser.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::middleware::ratelimit {
namespace {

using test_support::CaseCode;
using test_support::kWouldBlockCase;

// The answer given later: counts Complete; worker tasks run at once, on the calling thread.
class LaterAnswer : public platform::http::AnswerCompletion {
 public:
  void Complete() override { ++completed; }
  bool RunOnWorker(std::function<void()> work) override {
    work();
    return true;
  }
  bool ClientGone() const override { return false; }
  void OnClientGone(std::function<void()>) override {}
  int completed = 0;
};

// A keyed API "a" over a real Redis, with the rolling window as the rate method.
class KeyLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetGlobal([this](config::Config& c) {
      c.EnableRedisRollingLimiter = true;
      // The I/O thread's own connection (the test's thread plays it) reaches the same Redis.
      c.Storage.Host = "127.0.0.1";
      c.Storage.Port = redis_.port();
    });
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

  // The request of key "k1" with this session through a chain of the step alone, read on an
  // I/O thread of the test's (a thread of its own, whose Redis connection ends with it, before
  // its loop), begun there or on a worker; the loop runs until the answer is complete. The
  // status and body answered.
  std::pair<int, std::string> Serve(const user::SessionState& session, ctx::RequestContext& into,
                                    bool on_worker) {
    auto step = std::make_shared<RateLimitAndQuotaCheck>();
    auto chain = Chain::Build(api_, {step},
                              *ErrorTemplates::FromTexts({{"error.json", "{{.Message}}"}}),
                              [](Exchange& x) { x.response.Write("passed"); });
    EXPECT_TRUE(chain);
    boost::asio::io_context io;
    auto request = test_support::MakeRequest("GET", "/api/x");
    request.io_context = &io;
    platform::http::Response response;
    auto completion = std::make_shared<LaterAnswer>();
    response.AllowAnswerLater([completion] { return completion; });
    auto own = std::make_shared<user::SessionState>(session);
    own->SetKeyHash("h1");
    auto context = std::make_shared<ctx::RequestContext>();
    EXPECT_TRUE(context->SetSession(own, "k1", false));
    std::thread io_thread([&] {
      Exchange x{request, response, *context, (*chain)->api(), on_worker, &context};
      if (on_worker) (void)response.AnswerLater();  // as the move to a worker does
      const int claims = response.AnswerLaterCalls();
      (void)(*chain)->Run(x);
      if (response.AnswerLaterCalls() == claims) completion->Complete();
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (completion->completed == 0 && std::chrono::steady_clock::now() < limit) {
        io.run_for(std::chrono::milliseconds(50));
        io.restart();
      }
    });
    io_thread.join();
    EXPECT_EQ(completion->completed, 1);
    into = std::move(*context);
    return {response.Status(), std::string(response.Body())};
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
// time and is refused whatever that run found. The dry runs charge no quota. The waits are
// the loop's timers, whether the step began on the I/O thread or on a worker.
TEST_F(KeyLimits, ThrottledRetriesWaitAndCountTheRequestOnce) {
  struct Case {
    double per;
    bool on_worker;
    int status;
    int throttle_level;
    const char* quota;  // the counter once both requests are done
  } cases[] = {{1, false, 200, 1, "2"}, {5, false, 429, 3, "1"}, {1, true, 200, 1, "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.per) + (c.on_worker ? " from a worker" : ""));
    redis_.Cli({"FLUSHALL"});
    ctx::RequestContext first;
    EXPECT_EQ(Serve(Throttled(c.per), first, c.on_worker).first, 200);
    ctx::RequestContext second;
    auto started = std::chrono::steady_clock::now();
    auto [status, body] = Serve(Throttled(c.per), second, c.on_worker);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.status == 429 ? "Rate limit exceeded" : "passed");
    EXPECT_EQ(second.ThrottleLevel(), c.throttle_level);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(c.throttle_level));
    EXPECT_EQ(redis_.Cli({"GET", "quota-h1"}), c.quota);
    EXPECT_EQ(ThrottleWaitsNow(), 0u);
  }
}

// A request that cannot be held (outside a chain, no loop) is refused at once, never put to
// sleep.
TEST_F(KeyLimits, AThrottledRequestThatCannotWaitIsRefusedAtOnce) {
  ctx::RequestContext first;
  EXPECT_EQ(CaseCode(Call(Throttled(60), first)), 200);
  ctx::RequestContext second;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(CaseCode(Call(Throttled(60), second)), 429);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

TEST_F(KeyLimits, NothingIsCountedForIgnoredPathsLoopsOrBeforeAMoveToAWorker) {
  ctx::RequestContext ignored;
  ignored.Facts().list_verdict = ctx::ListVerdict::kIgnored;
  EXPECT_EQ(CaseCode(Call(Throttled(60), ignored)), 200);
  ctx::RequestContext looping;
  looping.IncLoopLevel(5);
  EXPECT_EQ(CaseCode(Call(Throttled(60), looping)), 200);
  // On the I/O thread without its own Redis connection the step goes to a worker before it
  // counts anything.
  ctx::RequestContext io;
  EXPECT_EQ(CaseCode(Call(Throttled(60), io, false)), kWouldBlockCase);
  EXPECT_EQ(redis_.Cli({"EXISTS", "quota-h1", "rate-limit-h1"}), "0");
}

// The session a request starts with is shared (with the node's session cache): a counted
// quota lands in the request's own copy of it, and a request that counts none keeps the shared
// one, uncopied.
TEST_F(KeyLimits, ACountedQuotaLandsInTheRequestsOwnCopyOfTheSession) {
  struct Case {
    std::int64_t quota_max;  // -1: no quota
    bool copied;
  } cases[] = {{10, true}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quota_max);
    redis_.Cli({"FLUSHALL"});
    user::SessionState key = Throttled(60);
    key.QuotaMax = c.quota_max;
    key.QuotaRemaining = c.quota_max;
    key.SetKeyHash("h1");
    auto shared = std::make_shared<const user::SessionState>(key);
    ctx::RequestContext context;
    ASSERT_TRUE(context.SetSession(shared, "k1", false));
    auto request = test_support::MakeRequest("GET", "/api/x");
    EXPECT_EQ(CaseCode(test_support::RunStepIn(step_, *api_, request, context, true)), 200);
    EXPECT_EQ(context.Session() != shared, c.copied);
    EXPECT_EQ(shared->QuotaRemaining, c.quota_max);
    EXPECT_EQ(context.Session()->QuotaRemaining, c.copied ? c.quota_max - 1 : c.quota_max);
  }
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
    EXPECT_EQ(CaseCode(outcome), c.code);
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
