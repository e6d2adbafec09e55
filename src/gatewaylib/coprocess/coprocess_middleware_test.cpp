/*
 * Drives the custom request step, the response hook and the event handler through a fake driver
 * registered under the name "python". A test sets the fake's `answer`, runs a step against an API
 * built by `Api`, then checks both what the driver was given and what became of the request, the
 * response or the session. Configuration, loaded drivers, the hit recorder and the event handler
 * factory are process-wide state, so the fixture or the test that sets one has to put it back or
 * set it afresh. Support must be on before an API is built, since the API is compiled under the
 * configuration of that moment.
 */
#include "gatewaylib/coprocess/coprocess_middleware.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/coprocess/event_handler.hpp"
#include "gatewaylib/coprocess/response_hook.hpp"
#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

using test_support::CaseCode;

using test_support::MakeRequest;
using test_support::RunStep;

// Uses Add rather than Set, so a name given twice keeps both values; the first test needs that to
// show which of them is sent.
platform::http::Headers HeadersOf(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  platform::http::Headers headers;
  for (auto [name, value] : fields) headers.Add(name, value);
  return headers;
}

// A driver that records what it is given and answers with `answer` applied to it.
class FakeDriver : public wire::Dispatcher {
 public:
  // The default echoes the object, which stands for a plug-in that changes nothing: the request
  // goes on as it came.
  std::function<Result<wire::Object>(wire::Object)> answer = [](wire::Object o) { return o; };
  std::vector<wire::Object> seen;
  std::vector<std::string> events;

  Result<wire::Object> Dispatch(const wire::Object& object) override {
    // Recorded before `answer` runs, and `answer` works on its own copy, so `seen` holds what the
    // step sent even when the answer edits the object or fails.
    seen.push_back(object);
    return answer(object);
  }
  void DispatchEvent(std::string_view event) override { events.emplace_back(event); }
  void HandleMiddlewareCache(const apidef::BundleManifest&, const std::string&) override {}
  void Reload() override {}
};

// Each test gets a fresh fixture, and so a fresh driver with empty records. SetUp writes the
// global configuration anew, which undoes what an earlier test of this fixture left there.
class CoProcessStep : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Config conf;
    conf.CoProcessOptions.EnableCoProcess = true;
    config::SetGlobal(conf);
    // The registry and the fixture share this one driver, so a test can swap `answer` between two
    // calls and read `seen` afterwards without registering it again.
    wire::SetLoadedDriver("python", driver_);
  }
  void TearDown() override { wire::ClearLoadedDrivers(); }

  // `fields` is merged over a base that names the organisation and the driver, so a test states
  // only what differs. Objects merge key by key, and a null value removes its key.
  static std::shared_ptr<middleware::ApiContext> Api(const record::Json& fields = {}) {
    record::Json api = {{"org_id", "org1"}, {"custom_middleware", {{"driver", "python"}}}};
    // The default argument is a JSON null, and merging a null would replace the whole definition
    // instead of leaving it alone.
    if (fields.is_object()) api.merge_patch(fields);
    return test_support::ApiWith(record::Json::object(), record::Json::object(), api);
  }

  std::shared_ptr<FakeDriver> driver_ = std::make_shared<FakeDriver>();
};

TEST_F(CoProcessStep, TheObjectCarriesTheRequest) {
  auto api = Api({{"config_data", {{"k", "v"}}}});
  CoProcessMiddleware step({wire::HookType::Pre, "hook", false}, "python");
  // The input is picked to separate the forms a request is sent in: `a` comes twice, so `params`
  // keeps only "1" while `url` keeps the full query, and the two spellings of X-One count as one
  // header. The body has a character outside ASCII but is valid UTF-8, so it still travels as
  // text.
  auto request = MakeRequest("POST", "/api/x?a=1&a=2&b=3",
                             HeadersOf({{"Host", "gw.test"}, {"x-one", "1"}, {"X-One", "2"}}), "héllo");
  auto run = RunStep(step, *api, request);
  EXPECT_EQ(CaseCode(run.outcome), 200);
  ASSERT_EQ(driver_->seen.size(), 1u);
  const auto& object = driver_->seen[0];
  EXPECT_EQ(object.hook_type(), wire::HookType::Pre);
  EXPECT_EQ(object.hook_name(), "hook");
  const auto& r = object.request();
  EXPECT_EQ(r.headers().at("Host"), "gw.test");
  EXPECT_EQ(r.headers().at("X-One"), "1") << "first value of each name";
  EXPECT_EQ(r.params().at("a"), "1");
  EXPECT_EQ(r.url(), "/api/x?a=1&a=2&b=3");
  EXPECT_EQ(r.method(), "POST");
  EXPECT_EQ(r.scheme(), "http");
  // The step sends -1 as the code for "no override". The echoing driver hands it back untouched,
  // and the 200 above shows that the request then goes on.
  EXPECT_EQ(r.return_overrides().response_code(), -1);
  EXPECT_EQ(r.raw_body(), "héllo");
  EXPECT_EQ(r.body(), "héllo");
  EXPECT_EQ(object.spec().at("OrgID"), "org1");
  EXPECT_EQ(object.spec().at("APIID"), "a");
  EXPECT_EQ(object.spec().at("config_data"), R"({"k":"v"})");
  // Nothing has set a session for this request, so the object has none rather than an empty one.
  EXPECT_FALSE(object.has_session());
}

TEST_F(CoProcessStep, BodiesThatAreNotTextOrRawOnlyTravelAsRawBytes) {
  auto api = Api();
  struct Case {
    std::string body;
    bool raw_only;
    bool text_sent;
  };
  // The first body cannot be UTF-8, as no sequence starts with the byte 0xff, so its text field
  // stays empty. The second is proper text held back by the raw-only flag, the third has nothing
  // to send, and the last is the normal case where both fields carry the body.
  for (const auto& c : std::vector<Case>{{"\xff\xfe", false, false},
                                         {"text", true, false},
                                         {"", false, false},
                                         {"text", false, true}}) {
    // One driver serves all the cases, so the record is emptied for the count of one to hold in
    // each round.
    driver_->seen.clear();
    CoProcessMiddleware step({wire::HookType::Post, "h", c.raw_only}, "python");
    auto request = MakeRequest("POST", "/api/x", {}, c.body);
    RunStep(step, *api, request);
    ASSERT_EQ(driver_->seen.size(), 1u);
    EXPECT_EQ(driver_->seen[0].request().raw_body(), c.body);
    EXPECT_EQ(driver_->seen[0].request().body(), c.text_sent ? c.body : "");
    // An API without config_data still sends an empty JSON object, so a plug-in can parse the
    // entry without checking for it first.
    EXPECT_EQ(driver_->seen[0].spec().at("config_data"), "{}");
  }
}

TEST_F(CoProcessStep, TheReturnedRequestIsApplied) {
  auto api = Api();
  driver_->answer = [](wire::Object o) -> Result<wire::Object> {
    auto& r = *o.mutable_request();
    // Both body fields are set, to different values, to show that the raw one decides.
    r.set_raw_body("new body");
    r.set_body("ignored text");
    (*r.mutable_set_headers())["x-added"] = "yes";
    // Written in lower case on purpose: the request carries "X-Gone", so the removal has to ignore
    // case.
    r.add_delete_headers("x-gone");
    (*r.mutable_add_params())["z"] = "9";
    r.add_delete_params("a");
    // Only the path of this url is taken over. The query is built from the original one: "a=1&b=2"
    // loses `a` and gains `z`, which gives "b=2&z=9", and `target` is then path and query joined
    // again.
    r.set_url("/api/changed?ignored=1");
    r.set_method("PUT");
    return o;
  };
  CoProcessMiddleware step({wire::HookType::Post, "h", false}, "python");
  auto request = MakeRequest("POST", "/api/x?a=1&b=2", HeadersOf({{"X-Gone", "1"}}), "old");
  auto run = RunStep(step, *api, request);
  EXPECT_EQ(CaseCode(run.outcome), 200);
  EXPECT_EQ(request.body, "new body");
  EXPECT_EQ(request.headers.Get("X-Added"), "yes");
  EXPECT_FALSE(request.headers.Has("X-Gone"));
  EXPECT_EQ(request.path, "/api/changed");
  EXPECT_EQ(request.raw_query, "b=2&z=9") << "the query of the returned url has no effect";
  EXPECT_EQ(request.target, "/api/changed?b=2&z=9");
  EXPECT_EQ(request.method, "PUT");
}

// A plug-in's answer ends in one of two ways. Either it is written to the client here, seen as
// code 666 with no error text, or the step returns a code and a text and writes no body. The table
// shows 403 with `override_error` and a plain 200 written directly, while 401 and 400 without the
// flag are returned as errors.
TEST_F(CoProcessStep, OverridesAndFailures) {
  auto api = Api();
  struct Case {
    const char* name;
    std::function<Result<wire::Object>(wire::Object)> answer;
    wire::HookType type;
    int code;
    std::optional<std::string> error;
    std::string written;
  };
  // Builds a driver answer that fills in the overrides and leaves the rest of the object alone.
  // The inner lambda captures by copy because it outlives this call inside the table.
  auto override_with = [](int code, std::string error, std::string body, bool override_error) {
    return [=](wire::Object o) -> Result<wire::Object> {
      auto& ro = *o.mutable_request()->mutable_return_overrides();
      ro.set_response_code(code);
      ro.set_response_error(error);
      ro.set_response_body(body);
      ro.set_override_error(override_error);
      (*ro.mutable_headers())["x-from"] = "plugin";
      return o;
    };
  };
  auto failing = [](wire::Object) -> Result<wire::Object> { return Fail("boom"); };
  // A default object has no request part, so there is nothing to apply. That counts as a failure,
  // not as "no changes".
  auto no_request = [](wire::Object) -> Result<wire::Object> { return wire::Object(); };
  const std::vector<Case> cases = {
      {"403 written directly", override_with(403, "", "denied", true), wire::HookType::Pre, 666,
       std::nullopt, "denied"},
      {"error text through the error handler", override_with(401, "who?", "", false),
       wire::HookType::Pre, 401, "who?", ""},
      {"no text", override_with(400, "", "", false), wire::HookType::Post, 400,
       "Key not authorised", ""},
      {"a success answer", override_with(200, "", "ok", false), wire::HookType::Post, 666,
       std::nullopt, "ok"},
      {"dispatch fails", failing, wire::HookType::Pre, 500, "Middleware error", ""},
      {"dispatch fails for the key check", failing, wire::HookType::CustomKeyCheck, 403,
       "Key not authorised", ""},
      {"nothing comes back", no_request, wire::HookType::Post, 500, "Middleware error", ""},
      {"a status no status line holds", override_with(1234567, "", "x", true),
       wire::HookType::Post, 500, "Middleware error", ""},
      {"a status below 100", override_with(42, "", "x", false), wire::HookType::Post, 500,
       "Middleware error", ""},
  };
  // The exchange is put together by hand so that the written body and headers can be read from
  // `response`. A failed dispatch gives 500 for an ordinary hook but 403 for the key check, where
  // a failure must not let the request through. Codes 1234567 and 42 fall outside 200 to 599 and
  // end as 500, with or without `override_error`.
  for (const auto& c : cases) {
    driver_->answer = c.answer;
    CoProcessMiddleware step({c.type, "h", false}, "python");
    auto request = MakeRequest("GET", "/api/x");
    platform::http::Response response;
    ctx::RequestContext context;
    middleware::Exchange x{request, response, context, *api};
    auto outcome = step.ProcessRequest(x, {});
    EXPECT_EQ(CaseCode(outcome), c.code) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(std::string(response.Body()), c.written) << c.name;
    // The plug-in's headers are checked just for answers that were written directly.
    if (c.code == 666) {
      EXPECT_EQ(response.Header().Get("X-From"), "plugin") << c.name;
    }
    EXPECT_EQ(request.target, "/api/x") << c.name;
  }
}

TEST_F(CoProcessStep, ADirectAnswerIsRecorded) {
  auto api = Api();
  std::vector<std::pair<int, std::string>> recorded;
  // The recorder is global and captures `recorded` by reference, so it must not outlive this test.
  SetHitRecorder([&](const middleware::Exchange&, int status, const std::string& answer,
                     std::int64_t) { recorded.emplace_back(status, answer); });
  driver_->answer = [](wire::Object o) -> Result<wire::Object> {
    auto& ro = *o.mutable_request()->mutable_return_overrides();
    ro.set_response_code(202);
    ro.set_response_body("done");
    (*ro.mutable_headers())["x-a"] = "1";
    return o;
  };
  CoProcessMiddleware step({wire::HookType::Pre, "h", false}, "python");
  auto request = MakeRequest("GET", "/api/x");
  EXPECT_EQ(CaseCode(RunStep(step, *api, request).outcome), 666);
  // Removed before the first ASSERT, because a failing ASSERT returns at once and would leave a
  // recorder pointing at a dead local.
  SetHitRecorder(nullptr);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].first, 202);
  // The recorded text is the full answer: the header name is in canonical case although the
  // plug-in wrote "x-a", and the length of 4 is the byte count of "done".
  EXPECT_EQ(recorded[0].second, "HTTP/1.0 202\r\nX-A: 1\r\nContent-Length: 4\r\n\r\ndone");
}

TEST_F(CoProcessStep, CustomKeyCheckInstallsTheReturnedSession) {
  auto api = Api({{"enable_coprocess_auth", true}});
  CoProcessMiddleware step({wire::HookType::CustomKeyCheck, "auth", false}, "python");
  auto request = MakeRequest("GET", "/api/x");

  driver_->answer = [](wire::Object o) -> Result<wire::Object> {
    // Setting the rate is enough to create the session, but without a "token" entry in its
    // metadata there is no key to install it under, so the request is refused.
    o.mutable_session()->set_rate(3);
    return o;
  };
  auto run = RunStep(step, *api, request);
  EXPECT_EQ(run.outcome.error, "Forbidden") << "a session without a token";
  EXPECT_EQ(CaseCode(run.outcome), 403);

  driver_->answer = [](wire::Object o) -> Result<wire::Object> {
    o.mutable_session()->set_rate(3);
    (*o.mutable_session()->mutable_metadata())["token"] = "tok";
    (*o.mutable_metadata())["extra"] = "e";
    return o;
  };
  // Same step and request, now with a token. The organisation comes from the API, not the plug-in,
  // and the object's own metadata is added to the session's, which is how "extra" gets there.
  run = RunStep(step, *api, request);
  EXPECT_EQ(CaseCode(run.outcome), 200);
  EXPECT_FALSE(run.outcome.error);
  ASSERT_NE(run.context.Session(), nullptr);
  EXPECT_EQ(run.context.AuthToken(), "tok");
  EXPECT_EQ(run.context.Session()->Rate, 3);
  EXPECT_EQ(run.context.Session()->OrgID, "org1");
  EXPECT_EQ(run.context.Session()->MetaData["extra"], "e");
  EXPECT_TRUE(run.context.SessionUpdateScheduled());

  // Other hooks never change the session.
  CoProcessMiddleware post({wire::HookType::Post, "p", false}, "python");
  // The driver still returns the session from above, so a null session here shows that the hook
  // type decides and not the content of the answer.
  run = RunStep(post, *api, request);
  EXPECT_EQ(run.context.Session(), nullptr);
}

TEST_F(CoProcessStep, EnablingNeedsSupportAKnownDriverAndALoadedOne) {
  auto api = Api();
  test_support::LogCapture log;
  EXPECT_TRUE(CoProcessMiddleware({wire::HookType::Pre, "h"}, "python").EnabledForSpec(*api));
  // "lua" is a known driver that nobody registered, while "ruby" is not known at all. Both switch
  // the step off, but the log tells them apart.
  EXPECT_FALSE(CoProcessMiddleware({wire::HookType::Pre, "h"}, "lua").EnabledForSpec(*api));
  EXPECT_EQ(log.Count("Driver 'lua' isn't loaded"), 1);
  EXPECT_FALSE(CoProcessMiddleware({wire::HookType::Pre, "h"}, "ruby").EnabledForSpec(*api));
  EXPECT_EQ(log.Count("Unsupported driver 'ruby'"), 1);
  // The API is built again after this change, since `api` was compiled while support was on.
  config::SetGlobal(config::Config{});
  // An API compiled under a configuration with co-processes off.
  EXPECT_FALSE(CoProcessMiddleware({wire::HookType::Pre, "h"}, "python").EnabledForSpec(*Api()));
  EXPECT_EQ(log.Count("CP is not enabled in your Orv configuration file!"), 1);
}

TEST_F(CoProcessStep, ResponseHookReplacesTheAnswer) {
  auto api = Api();
  CustomMiddlewareResponseHook hook(nullptr);
  ASSERT_TRUE(hook.Init({{"name", "resp"}}, *api));
  EXPECT_EQ(hook.Name(), "CustomMiddlewareResponseHook");
  driver_->answer = [](wire::Object o) -> Result<wire::Object> {
    auto& r = *o.mutable_response();
    r.set_status_code(299);
    r.set_raw_body("replaced");
    (*r.mutable_headers())["x-hook"] = std::string("1");
    return o;
  };
  auto request = MakeRequest("GET", "/api/x");
  platform::http::Response response;
  ctx::RequestContext context;
  middleware::Exchange x{request, response, context, *api};
  int status = 200;
  platform::http::Headers headers;
  headers.Set("Content-Type", "text/plain");
  std::string body = "upstream";
  // The answer refers to the three locals, so the hook's changes show up in `status`, `headers`
  // and `body` themselves.
  middleware::UpstreamResponse answer{status, headers, body};
  ASSERT_TRUE(hook.HandleResponse(x, answer, user::SessionState{}));
  ASSERT_EQ(driver_->seen.size(), 1u);
  EXPECT_EQ(driver_->seen[0].hook_type(), wire::HookType::Response);
  EXPECT_EQ(driver_->seen[0].response().raw_body(), "upstream");
  EXPECT_EQ(driver_->seen[0].response().headers().at("Content-Type"), "text/plain");
  EXPECT_FALSE(driver_->seen[0].has_session()) << "a keyless request sends no session";
  EXPECT_EQ(status, 299);
  EXPECT_EQ(body, "replaced");
  EXPECT_EQ(headers.Get("X-Hook"), "1");

  driver_->answer = [](wire::Object o) -> Result<wire::Object> {
    // Without a response part there is nothing to put in place of the upstream answer, so the hook
    // fails instead of passing that answer on.
    o.clear_response();
    return o;
  };
  auto failed = hook.HandleResponse(x, answer, user::SessionState{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Middleware error");

  driver_->answer = [](wire::Object o) -> Result<wire::Object> {
    // The status is checked before it is applied: 299 is still the value from the first call, not
    // -5.
    o.mutable_response()->set_status_code(-5);
    return o;
  };
  EXPECT_FALSE(hook.HandleResponse(x, answer, user::SessionState{})) << "no such status";
  EXPECT_EQ(status, 299) << "the answer is left as it was";
}

TEST_F(CoProcessStep, EventsGoToTheDriverOfTheApi) {
  InstallEventHandlerFactory();
  apidef::APIDefinition d;
  d.APIID = "a1";
  d.OrgID = "o1";
  d.CustomMiddleware.Driver = "python";
  apidef::EventHandlerTriggerConfig conf{"cp_dynamic_handler", {{"name", "on_event"}}};
  auto handler = events::EventHandlerByName(conf, true, &d);
  ASSERT_TRUE(handler) << handler.error().message;
  (*handler)->HandleEvent({"AuthFailure", {{"Key", "k"}}, "now"});
  ASSERT_EQ(driver_->events.size(), 1u);
  // Parsed again rather than compared as text, so the order of keys does not matter.
  auto sent = record::Json::parse(driver_->events[0]);
  EXPECT_EQ(sent["handler_name"], "on_event");
  EXPECT_EQ(sent["spec"], (record::Json{{"APIID", "a1"}, {"OrgID", "o1"}}));
  EXPECT_EQ(sent["message"]["Type"], "AuthFailure");
  EXPECT_EQ(sent["message"]["Meta"]["Key"], "k");

  // The first handler copied its driver name when it was made, so this change counts only for the
  // next one. The refusal comes when the handler is created, not at its first event.
  d.CustomMiddleware.Driver = "lua";
  auto refused = events::EventHandlerByName(conf, true, &d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no plugin driver is available");
  events::SetPluginHandlerFactory(nullptr);
}

}  // namespace
}  // namespace orv::gatewaylib::coprocess
