/*
 * Tests the chain's control flow and the error handler behind it. Fake steps with preset outcomes
 * append to a shared list as they run, so a case can compare which steps ran, whether the final
 * handler was reached, the reply, and the session write-back. Most chain cases go through Serve;
 * the thread-moving cases call Run directly and play the worker by setting `may_block` and calling
 * Run again from the returned place. Further tests capture instrumentation records and log lines,
 * which go through shared objects and so have to be unhooked or restored afterwards. The last
 * tests call HandleError without a chain.
 */
#include "gatewaylib/middleware/chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/instrumentation.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/record/json.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::middleware {
namespace {

// The XML set has both a 403 template and a general one, so tests can tell the code-specific
// choice from the fallback. JSON has just the general one.
std::shared_ptr<const ErrorTemplates> Templates() {
  auto made = ErrorTemplates::FromTexts({
      {"error.json", R"({"error": "{{.Message}}"})"},
      {"error_403.xml", "<error403>{{.Message}}</error403>"},
      {"error.xml", "<error>{{.Message}}</error>"},
  });
  EXPECT_TRUE(made) << made.error().message;
  return *made;
}

// A step that records that it ran and answers as told.
class Fake : public Middleware {
 public:
  Fake(std::string name, Outcome outcome, std::vector<std::string>* ran)
      : name_(std::move(name)), outcome_(std::move(outcome)), ran_(ran) {}
  std::string Name() const override { return name_; }
  Result<Json> Config(const ApiContext&) override {
    // Read while the chain is being built, so a test has to set `config_fails` before it calls
    // Build.
    if (config_fails) return Fail("bad config");
    return Json(name_ + "-conf");
  }
  Outcome ProcessRequest(Exchange& x, const Json& config) override {
    // Each step has its own config text, so a chain that handed one step's config to another would
    // fail here.
    EXPECT_EQ(config, Json(name_ + "-conf"));
    ran_->push_back(name_);
    // The chain writes no reply for an answered step, so the fake has to write one itself.
    if (outcome_.flow == Flow::kAnswered) x.response.Write("answered by " + name_);
    return outcome_;
  }
  bool config_fails = false;

 private:
  std::string name_;
  Outcome outcome_;
  std::vector<std::string>* ran_;
};

// Outlives the chain that ServeThrough builds: the steps and handlers write into it through
// pointers and references, and the caller reads it afterwards.
struct ChainRun {
  std::vector<std::string> ran;
  bool final_called = false;
  int session_writes = 0;
  platform::http::Response response;
};

// Returns its results through `run` because ASSERT_TRUE needs a function that returns void. A
// failed assertion leaves just this helper, so the caller's checks then see an unserved ChainRun.
void ServeThrough(std::vector<std::pair<std::string, Outcome>> steps, const std::string& method,
                  bool passthrough, ChainRun& run) {
  auto definition = std::make_shared<apidef::APIDefinition>();
  definition->CORS.OptionsPassthrough = passthrough;
  auto api = std::make_shared<ApiContext>();
  api->spec = apispec::MakeSpec(*definition, config::Global());
  std::vector<std::shared_ptr<Middleware>> made;
  for (auto& [name, outcome] : steps)
    made.push_back(std::make_shared<Fake>(name, outcome, &run.ran));
  // The session writer counts its calls and reports true each time. It ignores whether a write was
  // scheduled, so `session_writes` shows when the chain asks for a write-back, not whether one was
  // due.
  auto chain = Chain::Build(
      api, made, Templates(),
      [&run](Exchange& x) {
        run.final_called = true;
        x.response.Write("final");
      },
      [&run](Exchange&) { return ++run.session_writes > 0; });
  ASSERT_TRUE(chain);
  platform::http::Request request;
  request.method = method;
  (*chain)->Serve(request, run.response);
}

// The write-back count is 1 when a step ends the chain early and 0 when the final handler is
// reached. In the error case "a" passes, "b" fails with 403 and "c" is missing from `ran`; the
// reply is the JSON template filled with "Access denied". The three "auth" cases use one failing
// step and vary the method and the flag, so that OPTIONS and pass-through are shown to be needed
// together.
TEST(Chain, StepsContinueAnswerOrFail) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Outcome>> steps;
    std::string method;
    bool passthrough;
    std::vector<std::string> ran;
    bool final_called;
    int status;
    std::string body;
    int session_writes;
  } cases[] = {
      {"all pass",
       {{"a", Outcome::Next()}, {"b", Outcome::Next()}},
       "GET",
       false,
       {"a", "b"},
       true,
       200,
       "final",
       0},
      {"an error stops with the error reply",
       {{"a", Outcome::Next()},
        {"b", Outcome::Failed("Access denied", 403)},
        {"c", Outcome::Next()}},
       "GET",
       false,
       {"a", "b"},
       false,
       403,
       R"({"error": "Access denied"})",
       1},
      {"answered stops, reply is the step's",
       {{"a", Outcome::Answered()}, {"b", Outcome::Next()}},
       "GET",
       false,
       {"a"},
       false,
       200,
       "answered by a",
       1},
      {"OPTIONS passes through",
       {{"auth", Outcome::Failed("no key", 401)}},
       "OPTIONS",
       true,
       {},
       true,
       200,
       "final",
       0},
      {"OPTIONS without pass-through runs the steps",
       {{"auth", Outcome::Failed("no key", 401)}},
       "OPTIONS",
       false,
       {"auth"},
       false,
       401,
       R"({"error": "no key"})",
       1},
      {"pass-through is for OPTIONS only",
       {{"auth", Outcome::Failed("no key", 401)}},
       "GET",
       true,
       {"auth"},
       false,
       401,
       R"({"error": "no key"})",
       1},
  };
  for (auto& c : cases) {
    ChainRun run;
    ServeThrough(c.steps, c.method, c.passthrough, run);
    EXPECT_EQ(run.ran, c.ran) << c.name;
    EXPECT_EQ(run.final_called, c.final_called) << c.name;
    EXPECT_EQ(run.response.Status(), c.status) << c.name;
    EXPECT_EQ(run.response.Body(), c.body) << c.name;
    EXPECT_EQ(run.session_writes, c.session_writes) << c.name;
  }
}

// A step that says whether it may wait, or finds at run time on the I/O thread that it would;
// it records where it ran (and schedules the session's write-back when asked).
class Paced : public Middleware {
 public:
  // The two waiting kinds stop the chain in different ways. kBlocking says so through Blocking(),
  // so the step is not started on the I/O thread at all; kWaitsOnCacheMiss is started there and
  // gives up with WouldBlock.
  enum class Kind { kNeverWaits, kBlocking, kWaitsOnCacheMiss };
  Paced(std::string name, Kind kind, Outcome outcome, bool schedules_write,
        std::vector<std::string>* ran)
      : name_(std::move(name)), kind_(kind), outcome_(std::move(outcome)),
        schedules_write_(schedules_write), ran_(ran) {}
  std::string Name() const override { return name_; }
  bool Blocking() const override { return kind_ == Kind::kBlocking; }
  Outcome ProcessRequest(Exchange& x, const Json&) override {
    // Comes before the step is recorded or touches the context. The step runs again from its start
    // on the worker, so anything done earlier would be done twice; "session@worker" therefore
    // appears once, with no "session@io".
    if (kind_ == Kind::kWaitsOnCacheMiss && !x.may_block) return Outcome::WouldBlock();
    ran_->push_back(name_ + (x.may_block ? "@worker" : "@io"));
    // Set before the step answers, since the write-back after an early stop looks at this flag.
    if (schedules_write_) x.context.SetSessionUpdateScheduled(true);
    if (outcome_.flow == Flow::kAnswered) x.response.Write("answered by " + name_);
    return outcome_;
  }

 private:
  std::string name_;
  Kind kind_;
  Outcome outcome_;
  bool schedules_write_;
  std::vector<std::string>* ran_;
};

// In the blocking case the first Run records "a@io" and returns 1, the index of "auth". The second
// Run starts at 1, so "a" is not repeated and the list ends with "auth@worker" and "c@worker". In
// the write-back case the reply is already written on the I/O thread, and the second Run has just
// the session left to write.
TEST(Chain, MovesToAWorkerOnlyWhenAStepWouldWaitAndAnswersTheSame) {
  using Kind = Paced::Kind;
  struct Step {
    std::string name;
    Kind kind;
    Outcome outcome;
    bool schedules_write = false;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> ran;  // on the I/O thread first
    std::string writes_on;         // where a scheduled session write-back ran, if anywhere
  };
  const std::vector<Case> cases = {
      {"keyless: never leaves the I/O thread",
       {{"a", Kind::kNeverWaits, Outcome::Next()}, {"b", Kind::kNeverWaits, Outcome::Next()}},
       {"a@io", "b@io"},
       ""},
      {"a blocking step moves the rest",
       {{"a", Kind::kNeverWaits, Outcome::Next()},
        {"auth", Kind::kBlocking, Outcome::Next()},
        {"c", Kind::kNeverWaits, Outcome::Next()}},
       {"a@io", "auth@worker", "c@worker"},
       ""},
      {"a step that finds it would wait runs again on the worker",
       {{"a", Kind::kNeverWaits, Outcome::Next()},
        {"session", Kind::kWaitsOnCacheMiss, Outcome::Next()}},
       {"a@io", "session@worker"},
       ""},
      {"an error before any wait is answered on the I/O thread",
       {{"deny", Kind::kNeverWaits, Outcome::Failed("Access denied", 403)},
        {"auth", Kind::kBlocking, Outcome::Next()}},
       {"deny@io"},
       ""},
      {"a scheduled write-back after an answer waits for the worker",
       {{"quota", Kind::kNeverWaits, Outcome::Answered(), true}},
       {"quota@io"},
       "worker"},
  };
  for (const auto& c : cases) {
    // The same chain served straight on a worker, and begun on the I/O thread.
    std::array<std::string, 2> answers;
    // The flag doubles as the index into `answers`: 0 is the run wholly on a worker, 1 the run
    // begun on the I/O thread.
    for (const bool begun_on_io : {false, true}) {
      std::vector<std::string> ran;
      std::vector<std::shared_ptr<Middleware>> steps;
      for (const auto& step : c.steps) {
        steps.push_back(std::make_shared<Paced>(step.name, step.kind, step.outcome,
                                                step.schedules_write, &ran));
      }
      std::string writes_on;
      // This writer checks the flag itself and returns false when nothing was scheduled, so
      // `writes_on` stays empty for those cases. When it does write, `may_block` tells which half
      // of the run it was called from.
      auto chain = Chain::Build(
          std::make_shared<ApiContext>(), steps, Templates(),
          [](Exchange& x) { x.response.Write("final"); },
          [&](Exchange& x) {
            if (!x.context.SessionUpdateScheduled()) return false;
            writes_on = x.may_block ? "worker" : "io";
            return true;
          });
      ASSERT_TRUE(chain);
      platform::http::Request request;
      request.method = "GET";
      platform::http::Response response;
      ctx::RequestContext context;
      Exchange x{request, response, context, (*chain)->api(), !begun_on_io};
      auto stopped = (*chain)->Run(x);
      if (stopped) {
        // A run that may block has to finish in one go, so a returned place is acceptable just for
        // the run begun on the I/O thread.
        ASSERT_TRUE(begun_on_io) << c.name;
        // The same Exchange goes on as the worker's, keeping the response and the context that the
        // first part has already changed.
        x.may_block = true;
        EXPECT_FALSE((*chain)->Run(x, *stopped)) << c.name;
      }
      answers[begun_on_io] = std::to_string(response.Status()) + " " + std::string(response.Body());
      // The expected order and thread names describe the split run; the run on a worker alone
      // would record "@worker" for each step.
      if (begun_on_io) {
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(writes_on, c.writes_on) << c.name;
      }
    }
    // Moving between threads must not show to the client: status and body have to match the run
    // that never moved.
    EXPECT_EQ(answers[0], answers[1]) << c.name;
  }
}

// Whether a step belongs in the chain is the step table's (AssembleSteps); the chain links
// what it is given.
TEST(Chain, ABadConfigRefusesTheChain) {
  std::vector<std::string> ran;
  auto api = std::make_shared<ApiContext>();
  auto on = std::make_shared<Fake>("on", Outcome::Next(), &ran);
  auto chain = Chain::Build(api, {on}, Templates(), nullptr);
  ASSERT_TRUE(chain);
  EXPECT_EQ((*chain)->size(), 1u);

  auto broken = std::make_shared<Fake>("broken", Outcome::Next(), &ran);
  broken->config_fails = true;
  EXPECT_FALSE(Chain::Build(api, {on, broken}, Templates(), nullptr));
}

// Keeps each record as "kind event key=value ..." (the pairs named in `keys`).
class RecordingSink : public instrument::Sink {
 public:
  void EmitComplete(std::string_view, instrument::CompletionStatus, std::int64_t,
                    instrument::KeyValues) override {}
  void EmitEvent(std::string_view job, std::string_view event, instrument::KeyValues kvs) override {
    Add("event", job, event, kvs);
  }
  void EmitEventErr(std::string_view, std::string_view, std::string_view,
                    instrument::KeyValues) override {}
  void EmitGauge(std::string_view, std::string_view, double, instrument::KeyValues) override {}
  void EmitTiming(std::string_view job, std::string_view event, std::int64_t nanos,
                  instrument::KeyValues kvs) override {
    // The duration differs from run to run, so its sign is checked and the value is kept out of
    // the recorded line.
    EXPECT_GE(nanos, 0);
    Add("timing", job, event, kvs);
  }
  std::vector<std::string> seen;

 private:
  void Add(std::string_view kind, std::string_view job, std::string_view event,
           instrument::KeyValues kvs) {
    std::string line = std::string(kind) + " " + std::string(job) + ":" + std::string(event);
    for (const auto& [k, v] : kvs) {
      // Keeps the pairs with predictable values, in the order they were emitted; the expected
      // lines depend on that order. Other keys are dropped, so they cannot upset the comparison.
      if (k == "mw_name" || k == "error" || k == "endpoint" || k == "size") {
        line += ' ';
        line += k;
        line += '=';
        line += v;
      }
    }
    seen.push_back(line);
  }
};

// Each step gives four records, a general and a named event, then a general and a named timing, so
// two steps give eight. "error=no" is B's failure message and appears on the timings alone, as the
// events come before the outcome. "size=3" is the length of the body "abc".
TEST(Chain, EachStepRunIsInstrumented) {
  auto api = std::make_shared<ApiContext>();
  api->spec = apispec::MakeSpec({}, config::Global());
  std::vector<std::string> ran;
  // No final handler is needed: B fails, so the chain never gets to its end.
  auto chain = Chain::Build(api,
                            {std::make_shared<Fake>("A", Outcome::Next(), &ran),
                             std::make_shared<Fake>("B", Outcome::Failed("no", 403), &ran)},
                            Templates(), nullptr);
  ASSERT_TRUE(chain);
  RecordingSink sink;
  // The sink lives on this stack frame while the registry keeps a pointer to it, so it has to be
  // removed before the test returns.
  ASSERT_TRUE(Instrumentation().AddSink(&sink));
  platform::http::Request request;
  request.method = "POST";
  request.path = "/p";
  request.body = "abc";
  platform::http::Response response;
  (*chain)->Serve(request, response);
  Instrumentation().RemoveSink(&sink);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{
                           "event MiddlewareCall:executed endpoint=/p size=3 mw_name=A",
                           "event MiddlewareCall:A.executed endpoint=/p size=3 mw_name=A",
                           "timing MiddlewareCall:exec_time endpoint=/p size=3 mw_name=A",
                           "timing MiddlewareCall:A.exec_time endpoint=/p size=3 mw_name=A",
                           "event MiddlewareCall:executed endpoint=/p size=3 mw_name=B",
                           "event MiddlewareCall:B.executed endpoint=/p size=3 mw_name=B",
                           "timing MiddlewareCall:exec_time endpoint=/p size=3 mw_name=B error=no",
                           "timing MiddlewareCall:B.exec_time endpoint=/p size=3 mw_name=B error=no",
                       }));
}

TEST(Chain, StepLinesCarryTheRequestsFieldsAndOnlyAMaskedKey) {
  auto api = std::make_shared<ApiContext>();
  api->spec = apispec::MakeSpec({}, config::Global());
  std::vector<std::string> ran;
  auto chain = Chain::Build(api, {std::make_shared<Fake>("A", Outcome::Next(), &ran)},
                            Templates(), nullptr);
  ASSERT_TRUE(chain);
  // The logger is shared by the whole process; its level is put back after the loop so that other
  // tests are not affected.
  const log::Level was = log::Shared().GetLevel();
  log::Shared().SetLevel(log::Level::Debug);
  // The empty token stands for a request without a session, where no "key=" field may appear at
  // all.
  for (std::string token : {"", "secret-key-0123456789"}) {
    test_support::LogCapture log;
    platform::http::Request request;
    request.path = "/p";
    request.remote_addr = "192.0.2.5:1000";
    platform::http::Response response;
    ctx::RequestContext context;
    // The session has to be in the context before the chain starts, which is why the test makes
    // its own context and passes it to Serve.
    if (!token.empty()) {
      ASSERT_TRUE(context.SetSession(std::make_shared<user::SessionState>(), token, false));
    }
    (*chain)->Serve(request, response, context);
    for (const char* line : {"Started", "Finished"}) {
      EXPECT_EQ(log.Count(line), 1) << line << "\n" << log.Text();
    }
    // One step logs two lines, "Started" and "Finished", and both must carry the address and the
    // path, hence 2.
    EXPECT_EQ(log.Count("192.0.2.5"), 2) << log.Text();
    EXPECT_EQ(log.Count("/p"), 2) << log.Text();
    EXPECT_EQ(log.Count("key="), token.empty() ? 0 : 2) << log.Text();
    if (!token.empty()) {
      // The "key=" field is present on both lines, yet the full token must not be found anywhere
      // in the captured text.
      EXPECT_EQ(log.Text().find(token), std::string::npos) << log.Text();
    }
  }
  log::Shared().SetLevel(was);
}

TEST(ErrorHandler, TemplateChoiceHeadersAndEscaping) {
  auto templates = Templates();
  auto api = std::make_shared<ApiContext>();
  struct Case {
    const char* name;
    std::string content_type;
    int code;
    std::string message;
    bool hide_generator;
    bool close_connections;
    std::string reply_type;
    std::string body;
  } cases[] = {
      {"xml 403 template", "application/xml", 403, "No", false, false, "application/xml",
       "<error403>No</error403>"},
      {"xml other code", "application/xml", 401, "a<b>&\"", false, false, "application/xml",
       "<error>a&lt;b&gt;&amp;&#34;</error>"},
      {"xml with charset is json", "application/xml; charset=utf-8", 403, "No", false, false,
       "application/json", R"({"error": "No"})"},
      {"json escaping", "", 400, "say \"hi\" <b>\n\\", true, true, "application/json",
       R"({"error": "say \"hi\" \u003cb\u003e\u000A\\"})"},
      {"json escaping of a quote", "", 400, "Couldn't detect target & <x>", true, true,
       "application/json", R"({"error": "Couldn\u0027t detect target \u0026 \u003cx\u003e"})"},
  };
  for (const auto& c : cases) {
    // The error handler reads the configuration the API was compiled under.
    auto conf = std::make_shared<config::Config>();
    conf->HideGeneratorHeader = c.hide_generator;
    conf->CloseConnections = c.close_connections;
    api->spec = apispec::MakeSpec({}, conf);
    platform::http::Request request;
    if (!c.content_type.empty()) request.headers.Set("Content-Type", c.content_type);
    platform::http::Response response;
    ctx::RequestContext context;
    Exchange x{request, response, context, *api};
    HandleError(x, *templates, c.message, c.code, true);
    EXPECT_EQ(response.Status(), c.code) << c.name;
    EXPECT_EQ(response.Body(), c.body) << c.name;
    if (c.reply_type == "application/json") {
      // A body can equal the expected text and still be broken JSON if that text is wrong, so a
      // parser has to accept it too.
      EXPECT_TRUE(nlohmann::json::accept(response.Body())) << c.name;
    }
    EXPECT_EQ(response.Header().Get("Content-Type"), c.reply_type) << c.name;
    EXPECT_EQ(response.Header().Has("X-Generator"), !c.hide_generator) << c.name;
    // An absent header reads as an empty string, so the empty expectation means that no Connection
    // value was set.
    EXPECT_EQ(response.Header().Get("Connection"), c.close_connections ? "close" : "") << c.name;
  }
}

// Two separate reasons for silence: the custom-body message suppresses the reply even with the
// write flag true, and an ordinary message is not written when the flag is false.
TEST(ErrorHandler, NothingWrittenForCustomBodiesOrWithoutTheFlag) {
  auto templates = Templates();
  auto api = std::make_shared<ApiContext>();
  for (auto [message, write] : std::vector<std::pair<std::string, bool>>{
           {std::string(kErrCustomBodyResponse), true}, {"denied", false}}) {
    platform::http::Request request;
    platform::http::Response response;
    ctx::RequestContext context;
    Exchange x{request, response, context, *api};
    HandleError(x, *templates, message, 403, write);
    EXPECT_FALSE(response.Written()) << message;
    EXPECT_EQ(response.Body(), "") << message;
  }
  // A template set holding just error.xml is refused: there would be no JSON template to fall back
  // on for other content types.
  EXPECT_FALSE(ErrorTemplates::FromTexts({{"error.xml", "<e/>"}}));
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
