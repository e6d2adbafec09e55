/*
 * Runs the virtual endpoint step against small scripts and checks what reaches the client, the
 * session, the request context and the analytics queue. Each test builds an API around one
 * function body, gives its VM to a step and sends a GET to "/api/v". The global configuration and
 * the analytics queue are shared by the whole process, so the fixture sets up the first and drains
 * the second before each test.
 */
#include "gatewaylib/jsvm/steps/virtual_endpoint.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/config/global.hpp"
#include "lib/base64/base64.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using test_support::CaseCode;
using test_support::kAnsweredCode;

using test_support::MakeRequest;

class VirtualEndpointTest : public ::testing::Test {
 protected:
  // Both switches must be on before a test builds its API and VM, and recording needs analytics
  // enabled.
  void SetUp() override {
    config::SetGlobal([](config::Config& c) {
      c.EnableJSVM = true;
      c.EnableAnalytics = true;
    });
    // Takes out records left by earlier tests, up to 1000, so that the exact counts below see only
    // a test's own hits.
    analytics::AnalyticsQueue::Global().Drain(1000);
  }
  void TearDown() override { config::SetGlobal(config::Config{}); }

  // An API "a" whose "/v" is answered by `body` of a function answer(request, session).
  std::shared_ptr<const middleware::ApiContext> Api(const std::string& body, bool use_session) {
    // The function's name must stay the same as response_function_name below, since the step calls
    // it by that name. The source travels base64-encoded inside the definition, as its source type
    // is "blob".
    std::string source = "function answer(request, session, spec) { " + body + " }";
    return test_support::ApiWith(
        {{"virtual",
          {{{"response_function_name", "answer"},
            {"function_source_type", "blob"},
            {"function_source_uri", base64::StdEncode(source)},
            {"path", "/v"},
            {"method", "GET"},
            {"use_session", use_session}}}}});
  }
};

// The session itself carries 10, 4 and 99, the access right 50, 49 and 7. Under the key "a" the
// access right's numbers go out; under "other" it does not belong to this API, so the session's
// do.
TEST_F(VirtualEndpointTest, RateLimitHeadersComeFromTheApisLimitElseTheSession) {
  auto session = std::make_shared<user::SessionState>();
  session->QuotaMax = 10;
  session->QuotaRemaining = 4;
  session->QuotaRenews = 99;
  user::AccessDefinition with_limit;
  with_limit.Limit = user::APILimit{};
  with_limit.Limit->QuotaMax = 50;
  with_limit.Limit->QuotaRemaining = 49;
  with_limit.Limit->QuotaRenews = 7;
  struct Case {
    std::string access_right_api;  // "a": the API's own limit applies
    std::string limit, remaining, reset;
  } cases[] = {{"a", "50", "49", "7"}, {"other", "10", "4", "99"}};
  for (const auto& c : cases) {
    // Leaves one access right per case; otherwise the entry for "a" would still apply in the
    // second one.
    session->AccessRights.clear();
    session->AccessRights[c.access_right_api] = with_limit;
    // use_session has to be true here: without it the step hands an empty session to the response
    // writer, and none of these numbers could show up.
    auto api = Api("return OrvJsResponse({Body: 'hi', Code: 200}, {});", true);
    VirtualEndpoint step(ApiVM(api));
    auto request = MakeRequest("GET", "/api/v");
    test_support::SessionRun run;
    EXPECT_EQ(CaseCode(run.Run(step, *api, request, session)), kAnsweredCode);
    EXPECT_EQ(run.response.Header().Get("X-RateLimit-Limit"), c.limit);
    EXPECT_EQ(run.response.Header().Get("X-RateLimit-Remaining"), c.remaining);
    EXPECT_EQ(run.response.Header().Get("X-RateLimit-Reset"), c.reset);
  }
}

// The script answers with the tier it was given and returns another one, so a single run shows
// both the value before the call and the one stored after it.
TEST_F(VirtualEndpointTest, SessionMetaIsAppliedAndWrittenBack) {
  auto session = std::make_shared<user::SessionState>();
  session->MetaData = {{"tier", "silver"}};
  auto api = Api("return OrvJsResponse({Body: session.meta_data.tier, Code: 200}, "
                 "{tier: 'gold'});",
                 true);
  VirtualEndpoint step(ApiVM(api));
  auto request = MakeRequest("GET", "/api/v");
  test_support::SessionRun run;
  run.Run(step, *api, request, session);
  EXPECT_EQ(run.response.Body(), "silver");  // the script saw the session as it was
  EXPECT_EQ(run.context.Session()->MetaData["tier"], "gold");
  EXPECT_EQ(session->MetaData["tier"], "silver");  // a shared session is not changed in place
  EXPECT_TRUE(run.context.SessionUpdateScheduled());
}

TEST_F(VirtualEndpointTest, LoopAddressesWriteNothing) {
  auto api = Api("return OrvJsResponse({Code: 302, Headers: {Location: 'orv://other/x'}}, {});",
                 false);
  VirtualEndpoint step(ApiVM(api));
  auto request = MakeRequest("GET", "/api/v?q=1");
  auto run = test_support::RunStep(step, *api, request);
  EXPECT_EQ(CaseCode(run.outcome), 500);  // no proxy_on_error: the loop is not reached
  EXPECT_EQ(*run.context.ctxGetURLRewriteTarget(), "orv://other/x");
  EXPECT_EQ(*run.context.ctxGetOrigRequestURL(), "/api/v?q=1");
}

// No upstream is called for a scripted answer, so total, upstream and request time are all
// expected to be 0, while the code is the script's own 201.
TEST_F(VirtualEndpointTest, HitsAreRecordedWithLatenciesZero) {
  auto api = Api("return OrvJsResponse({Body: 'made', Code: 201}, {});", false);
  VirtualEndpoint step(ApiVM(api));
  auto request = MakeRequest("GET", "/api/v");
  test_support::RunStep(step, *api, request);
  auto records = analytics::AnalyticsQueue::Global().Drain(10);
  // Stops the test when the count is off, because the checks below index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ResponseCode, 201);
  EXPECT_EQ(records[0].Latency.Total, 0);
  EXPECT_EQ(records[0].Latency.Upstream, 0);
  EXPECT_EQ(records[0].RequestTime, 0);
}

// The API's response handlers run on the script's answer before it is written: what they
// change goes out (and is recorded); a failure is logged and the script's answer goes out; a
// failed response hook's reply, written by the error handler, is the only one.
TEST_F(VirtualEndpointTest, TheResponseChainRunsOnTheAnswer) {
  // One entry for each way the chain can end: it changes the answer, it fails without writing, or
  // a hook has already replied. Only the last expects 0 hits, since the step skips recording for
  // an answer from the error handler.
  enum class Chain { kChanges, kFails, kHookAborts };
  struct Case {
    Chain chain;
    int status;
    std::string body, header, logged;
    std::size_t hits;
  } cases[] = {
      {Chain::kChanges, 203, "changed", "1", "", 1},
      {Chain::kFails, 200, "script", "", "Response chain failed! ", 1},
      {Chain::kHookAborts, 500, "hook failed", "", "", 0},
  };
  auto api = Api("return OrvJsResponse({Body: 'script', Code: 200, Headers: {'X-Script': 's'}}, "
                 "{});",
                 false);
  for (const auto& c : cases) {
    auto proxy = std::make_shared<middleware::ProxyCallbacks>();
    // Filled by the callback to show that the chain receives the script's headers. It is captured
    // by reference, so it is declared in the same round as the step that runs the callback.
    std::string script_header_seen;
    proxy->run_response_chain = [&](middleware::Exchange& x, middleware::UpstreamResponse& answer,
                                    const user::SessionState&) -> std::pair<bool, Status> {
      script_header_seen = std::string(answer.headers.Get("X-Script"));
      switch (c.chain) {
        case Chain::kChanges:
          answer.status = 203;
          answer.body = "changed";
          answer.headers.Set("X-Chain", "1");
          return {false, Ok()};
        case Chain::kFails:
          // False with an error means that nothing was written: the error is logged and the
          // script's 200 and "script" still go out.
          return {false, Fail("boom")};
        case Chain::kHookAborts:
          // This case writes to the client itself and returns true to say so. If the step then
          // wrote the script's answer as well, the body would no longer be just "hook failed".
          x.response.WriteHeader(500);
          x.response.Write("hook failed");
          return {true, Fail("Middleware error")};
      }
      return {false, Ok()};
    };
    VirtualEndpoint step(ApiVM(api), proxy);
    auto request = MakeRequest("GET", "/api/v");
    test_support::LogCapture log;
    test_support::SessionRun run;
    // The outcome is the same in all three cases, even after the hook's 500: a reply has been
    // written, so no later step may write another.
    EXPECT_EQ(CaseCode(run.Run(step, *api, request, std::make_shared<user::SessionState>())),
              kAnsweredCode);
    EXPECT_EQ(script_header_seen, "s");
    EXPECT_EQ(run.response.Status(), c.status);
    EXPECT_EQ(run.response.Body(), c.body);
    EXPECT_EQ(run.response.Header().Get("X-Chain"), c.header);
    if (!c.logged.empty()) {
      EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
    }
    // Draining in every round keeps the counts apart: the first case's record would otherwise be
    // counted again in the second.
    auto records = analytics::AnalyticsQueue::Global().Drain(10);
    ASSERT_EQ(records.size(), c.hits);
    if (c.hits == 1) {
      EXPECT_EQ(records[0].ResponseCode, c.status);
    }
  }
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
