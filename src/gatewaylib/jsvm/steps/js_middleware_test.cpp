#include "gatewaylib/jsvm/steps/js_middleware.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "gatewaylib/config/global.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using test_support::CaseCode;
using test_support::kAnsweredCode;

using test_support::MakeRequest;

// Each hook is a middleware object of one file; `body` is its function of (request, session).
std::string Hook(const std::string& name, const std::string& body) {
  return "var " + name + " = new OrvJS.OrvMiddleware.NewMiddleware({});\n" + name +
         ".NewProcessRequest(function(request, session, spec) {\n" + body + "\n});\n";
}

class JSMiddlewareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetGlobal([](config::Config& c) {
      c.EnableJSVM = true;
      c.JSVMTimeout = 1;
    });
    std::ofstream(dir_.path() + "/hooks.js") << Hook("changes", R"(
        request.SetHeaders["X-Added"] = "yes";
        request.DeleteHeaders.push("X-Gone");
        request.Body = "new body";
        request.AddParams["single"] = "one";
        request.ExtendedParams["multi"] = ["b", "c"];
        request.DeleteParams.push("drop");
        return changes.ReturnData(request, {});)")
                                             << Hook("refuses", R"(
        request.ReturnOverrides.ResponseCode = 403;
        request.ReturnOverrides.ResponseError = "not you";
        request.ReturnOverrides.ResponseHeaders = {"x-why": "policy"};
        return refuses.ReturnData(request, {});)")
                                             << Hook("answers", R"(
        request.ReturnOverrides.ResponseCode = 403;
        request.ReturnOverrides.OverrideError = true;
        request.ReturnOverrides.ResponseBody = "answered";
        return answers.ReturnData(request, {});)")
                                             << Hook("answersOk", R"(
        request.ReturnOverrides.ResponseCode = 200;
        request.ReturnOverrides.ResponseBody = request.Headers["Host"][0];
        return answersOk.ReturnData(request, {});)")
                                             << Hook("silent", "return;")
                                             << Hook("keepsBody", R"(
        request.Body = "ignored"; request.IgnoreBody = true;
        return keepsBody.ReturnData(request, {});)")
                                             << Hook("spins", "for (;;) {}")
                                             << Hook("meta", R"(
        return meta.ReturnData(request, {seen: String(session.meta_data === undefined ?
            "none" : session.meta_data.tier)});)")
                                             << Hook("loops", R"(
        request.ReturnOverrides.ResponseCode = 302;
        request.ReturnOverrides.ResponseHeaders = {"Location": "orv://other/x"};
        return loops.ReturnData(request, {});)")
                                             << Hook("hoards", R"(
        var kept = [];
        for (;;) kept.push(request.Body + kept.length);)")
                                             << Hook("echoes", R"(
        request.SetHeaders["X-Ran"] = "yes";
        return echoes.ReturnData(request, {});)")
                                             << Hook("appends", R"(
        request.Body = request.Body + "!";
        return appends.ReturnData(request, {});)")
                                             << Hook("authenticates", R"(
        return authenticates.ReturnAuthData(request, {quota_max: 42});)");
    api_ = MakeApi();
  }
  std::shared_ptr<const middleware::ApiContext> MakeApi() {
    return test_support::ApiWith(
        {}, {},
        {{"custom_middleware", {{"pre", {{{"name", "changes"}, {"path", dir_.path() + "/hooks.js"}}}}}}});
  }
  void TearDown() override { config::SetGlobal(config::Config{}); }

  test_support::TempDir dir_;
  std::shared_ptr<const middleware::ApiContext> api_;
};

TEST_F(JSMiddlewareTest, ScriptsChangeAnswerOrFailTheRequest) {
  struct Case {
    std::string hook;
    int code;
    std::string error;      // the failure's message
    std::string answer;     // the body written by the step
    std::string body;       // the request's body afterwards
    std::string target;     // the request's target afterwards
    std::string logged;
  } cases[] = {
      {"changes", 200, "", "", "new body", "/api/x?multi=a&multi=b&multi=c&single=one", ""},
      // The request's changes are made before the override is looked at.
      {"refuses", 403, "not you", "", "original", "/api/x?drop=1&multi=a&single=1&single=2", ""},
      {"answers", kAnsweredCode, "", "answered", "original", "", ""},
      {"answersOk", kAnsweredCode, "", "gw.test", "original", "", ""},
      {"silent", 200, "", "", "original", "/api/x?multi=a&single=1&single=2&drop=1",
       "Failed to decode middleware request data on return from VM. Returned data: undefined"},
      {"keepsBody", 200, "", "", "original", "", ""},
      {"spins", 200, "", "", "original", "/api/x?multi=a&single=1&single=2&drop=1",
       "JS middleware timed out after 1s"},
  };
  auto vm = ApiVM(api_);
  for (const auto& c : cases) {
    test_support::LogCapture log;
    JSMiddleware step(vm, c.hook, {.pre = true});
    auto request = MakeRequest("POST", "/api/x?multi=a&single=1&single=2&drop=1",
                               {}, "original");
    request.headers.Set("Host", "gw.test");
    request.headers.Set("X-Gone", "1");
    platform::http::Response response;
    ctx::RequestContext context;
    middleware::Exchange x{request, response, context, *api_};
    auto outcome = step.ProcessRequest(x, {});
    EXPECT_EQ(CaseCode(outcome), c.code) << c.hook;
    EXPECT_EQ(outcome.error.value_or(""), c.error) << c.hook;
    if (!c.answer.empty()) {
      EXPECT_EQ(response.Body(), c.answer) << c.hook;
      EXPECT_EQ(response.Header().Get("Server"), "orv") << c.hook;
    }
    EXPECT_EQ(request.body, c.body) << c.hook;
    if (!c.target.empty()) {
      EXPECT_EQ(request.target, c.target) << c.hook;
    }
    if (!c.logged.empty()) {
      EXPECT_EQ(log.Count(c.logged), 1) << c.hook << log.Text();
    }
    if (c.hook == "changes") {
      EXPECT_EQ(request.headers.Get("X-Added"), "yes");
      EXPECT_FALSE(request.headers.Has("X-Gone"));
    }
    if (c.hook == "refuses") {
      EXPECT_EQ(response.Header().Get("X-Why"), "policy");
    }
  }
}

// A body too large for a run's heap is refused before the run, and so is one whose run fills
// its heap: a hook that refuses requests is never passed by making its run fail. A body the
// heap holds reaches the script as its bytes (a first byte that would make it one of the
// interpreter's symbols read as U+FFFD), and a body the script leaves as it came goes on with
// every byte it had.
TEST_F(JSMiddlewareTest, BodiesTheScriptHeapCannotHoldAreRefused) {
  // Bodies this large take a while to go in and out of a run on a busy machine: the runs here
  // have time enough, as what is looked at is the heap's bound.
  config::SetGlobal([](config::Config& c) {
    c.EnableJSVM = true;
    c.JSVMTimeout = 60;
  });
  api_ = MakeApi();
  std::string binary = "\xff\x00\x80 bytes";
  binary.resize(JSVM::kMaxScriptBody, 'b');
  struct Case {
    std::string hook;
    std::size_t size;  // of the body, `binary` cut or padded to it
    int code;
    std::string error;
  } cases[] = {
      {"refuses", JSVM::kMaxScriptBody + 1, 413, "Request body too large"},
      {"refuses", JSVM::kMaxScriptBody, 403, "not you"},
      {"hoards", std::size_t{1} << 20, 413, "Request body too large"},
      {"hoards", 0, 200, ""},  // no body: the Part's "go on" stands
      {"echoes", JSVM::kMaxScriptBody, 200, ""},
      {"appends", JSVM::kMaxScriptBody, 200, ""},
  };
  auto vm = ApiVM(api_);
  for (const auto& c : cases) {
    JSMiddleware step(vm, c.hook, {.pre = true});
    std::string body = binary;
    body.resize(c.size, 'b');
    auto request = MakeRequest("POST", "/api/x", {}, body);
    auto run = test_support::RunStep(step, *api_, request);
    EXPECT_EQ(CaseCode(run.outcome), c.code) << c.hook << " " << c.size;
    EXPECT_EQ(run.outcome.error.value_or(""), c.error) << c.hook << " " << c.size;
    if (c.hook == "echoes") {
      EXPECT_EQ(request.headers.Get("X-Ran"), "yes");
      EXPECT_TRUE(request.body == body);  // every byte back, none re-coded
    }
    if (c.hook == "appends") {
      EXPECT_TRUE(request.body == "\xef\xbf\xbd" + body.substr(1) + "!");
    }
  }
}

TEST_F(JSMiddlewareTest, SessionsInAndOut) {
  auto vm = ApiVM(api_);
  struct Case {
    std::string hook;
    HookMode mode;
    std::string meta_after;  // the session's "seen" meta value afterwards
    bool scheduled;
  } cases[] = {
      {"meta", {.pre = true, .use_session = true}, "", false},  // pre: no session, no meta
      {"meta", {.pre = false, .use_session = false}, "", false},
      {"meta", {.pre = false, .use_session = true}, "gold", true},
  };
  for (const auto& c : cases) {
    auto session = std::make_shared<user::SessionState>();
    session->MetaData = {{"tier", "gold"}};
    JSMiddleware step(vm, c.hook, c.mode);
    auto request = MakeRequest("GET", "/api/x");
    test_support::SessionRun run;
    run.Run(step, *api_, request, session);
    EXPECT_EQ(run.context.Session()->MetaData.value("seen", ""), c.meta_after);
    EXPECT_EQ(run.context.SessionUpdateScheduled(), c.scheduled);
  }

  JSMiddleware auth(vm, "authenticates", {.pre = true, .auth = true});
  auto request = MakeRequest("GET", "/api/x");
  auto run = test_support::RunStep(auth, *api_, request);
  ASSERT_NE(run.context.Session(), nullptr);
  EXPECT_EQ(run.context.Session()->QuotaMax, 42);
  EXPECT_TRUE(run.context.SessionUpdateScheduled());
}

// An answer a hook gives after authentication goes through the API's response handlers; one
// given before authentication does not.
TEST_F(JSMiddlewareTest, AnswersAfterAuthenticationPassTheResponseChain) {
  auto proxy = std::make_shared<middleware::ProxyCallbacks>();
  int chain_runs = 0;
  proxy->run_response_chain = [&](middleware::Exchange&, middleware::UpstreamResponse& answer,
                                  const user::SessionState&) -> std::pair<bool, Status> {
    ++chain_runs;
    answer.headers.Set("X-Chain", "ran");
    return {false, Ok()};
  };
  auto vm = ApiVM(api_);
  for (bool pre : {true, false}) {
    JSMiddleware step(vm, "answersOk", {.pre = pre}, proxy);
    auto request = MakeRequest("GET", "/api/x");
    request.headers.Set("Host", "gw.test");
    test_support::SessionRun run;
    EXPECT_EQ(CaseCode(run.Run(step, *api_, request, std::make_shared<user::SessionState>())),
              kAnsweredCode);
    EXPECT_EQ(run.response.Body(), "gw.test");
    EXPECT_EQ(run.response.Header().Get("X-Chain"), pre ? "" : "ran") << pre;
  }
  EXPECT_EQ(chain_runs, 1);
}

// An answer that loops to another API writes nothing: the request goes on, to be sent to the
// loop's target by the chain's end.
TEST_F(JSMiddlewareTest, ALoopingAnswerLetsTheRequestGoOn) {
  JSMiddleware step(ApiVM(api_), "loops", {.pre = true});
  auto request = MakeRequest("GET", "/api/x?q=1");
  auto run = test_support::RunStep(step, *api_, request);
  EXPECT_EQ(CaseCode(run.outcome), 200);
  EXPECT_EQ(*run.context.ctxGetURLRewriteTarget(), "orv://other/x");
  EXPECT_EQ(*run.context.ctxGetOrigRequestURL(), "/api/x?q=1");
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
