/*
 * Follows events from FireEvent to the handlers, and checks what the log and webhook handlers make
 * of them. The webhook tests share a fixture with a Redis server, an HTTP stub and template files:
 * Conf and Message build the input, the stub's recorded requests show what was sent, and the
 * checksum keys in Redis show why a repeat was held back. Some tests change process-wide state,
 * namely the log level, the trigger report and the global configuration, so the order of steps
 * inside them matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/events/dashboard_report.hpp"
#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/events/log_handler.hpp"
#include "gatewaylib/events/request_encoding.hpp"
#include "gatewaylib/events/webhook_handler.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::events {
namespace {

// Stores each message it receives so that a test can compare what several handlers got.
// HandleEvent locks because handlers may run on other threads; the test reads `seen` without the
// lock, but only after WaitForHandlers.
class Recording : public OrvEventHandler {
 public:
  Status Init(const Json&) override { return Ok(); }
  void HandleEvent(const EventMessage& message) override {
    std::lock_guard lock(mu);
    seen.push_back(message);
  }
  std::mutex mu;
  std::vector<EventMessage> seen;
};

// The same name can give different errors depending on `for_api`: "cp_dynamic_handler" is known
// for an API but lacks a driver here, and outside an API it is not found at all.
TEST(EventHandlerFactory, NamesAndTheirErrors) {
  struct Case {
    const char* name;
    bool for_api;
    const char* error;  // empty: made
  } cases[] = {
      {"eh_log_handler", false, ""},
      {"cp_dynamic_handler", true, "no plugin driver is available"},
      {"cp_dynamic_handler", false, "Handler not found"},
      {"eh_dynamic_handler", false, "Handler not found"},
      {"eh_dynamic_handler", true, "no script runtime is available"},
      {"no_such_handler", true, "Handler not found"},
  };
  for (const auto& c : cases) {
    auto made = EventHandlerByName({c.name, Json::object({{"prefix", "p"}})}, c.for_api);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(made) << c.name;
    } else {
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error().message, c.error) << c.name;
    }
  }
}

TEST(LogEventHandler, LinesPerEvent) {
  LogMessageEventHandler handler;
  ASSERT_TRUE(handler.Init(Json::object({{"prefix", "gw"}})));
  EventKeyFailureMeta quota{{"Key quota limit exceeded", ""}, "/p", "10.0.0.1", "****abcd"};
  // The empty braces leave the default meta blank; the final 1 is the CircuitEvent that shows up
  // as "[STATUS] 1".
  EventCurcuitBreakerMeta breaker{{}, "/q", "api1", 1};
  struct Case {
    std::string event;
    Json meta;
    std::string line;
  } cases[] = {
      {"QuotaExceeded", record::ToJsonValue(quota), "gw:QuotaExceeded:****abcd:10.0.0.1:/p"},
      {"BreakerTriggered", record::ToJsonValue(breaker), "gw:BreakerTriggered:api1:/q: [STATUS] 1"},
      {"AuthFailure", record::ToJsonValue(quota), "gw:AuthFailure"},
  };
  // AuthFailure is given the same record as QuotaExceeded, yet its line stops after the event
  // name: the type, not the meta's contents, picks the layout.
  for (const auto& c : cases) {
    // A new capture for each case keeps the counts from adding up over the loop.
    test_support::LogCapture log;
    handler.HandleEvent({c.event, c.meta, LongTimeStamp()});
    EXPECT_EQ(log.Count("msg=\"" + c.line + "\""), 1) << log.Text();
    EXPECT_EQ(log.Count("level=warning"), 1);
  }
}

TEST(FireEvent, EveryHandlerGetsTheSameMessage) {
  auto a = std::make_shared<Recording>();
  auto b = std::make_shared<Recording>();
  EventHandlers handlers{{"AuthFailure", {a, b}}};
  test_support::LogCapture log;
  log::Get().SetLevel(log::Level::Debug);
  // No handler is registered for this type. The event is still logged, and neither recorder may
  // see it.
  FireEvent("KeyExpired", Json::object(), handlers);
  FireEvent("AuthFailure", Json::object({{"Key", "****abcd"}}), handlers);
  // FireEvent can return before its handlers are done, so the recorders and the log are read only
  // after this.
  WaitForHandlers();
  log::Get().SetLevel(log::Level::Info);
  EXPECT_EQ(log.Count("EVENT FIRED: KeyExpired"), 1);
  EXPECT_EQ(log.Count("FOUND 2 EVENT HANDLERS"), 1);
  ASSERT_EQ(a->seen.size(), 1u);
  ASSERT_EQ(b->seen.size(), 1u);
  EXPECT_EQ(a->seen[0].Type, "AuthFailure");
  EXPECT_EQ(a->seen[0].Meta["Key"], "****abcd");
  // Equal stamps show that one message is made per firing, not one per handler. The pattern below
  // also refuses a fraction ending in zero: ".12" passes and ".120" does not.
  EXPECT_EQ(a->seen[0].TimeStamp, b->seen[0].TimeStamp);
  // "2026-12-16 10:33:00[.fraction] +0000 UTC"
  EXPECT_TRUE(
      std::regex_match(a->seen[0].TimeStamp,
                       std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d*[1-9])? [+-]\d{4} \S+)")))
      << a->seen[0].TimeStamp;
}

class Webhooks : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    // The prefix goes in front of each checksum, which is how the tests below can look the keys up
    // directly in Redis.
    store_ = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options),
                                                     "webhook.cache.");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // handler's Init reads it.
    std::ofstream(dir_.path() + "/hook.json")
        << R"({"event": "{{.Type}}", "key": "{{.Meta.Key}}"})";
    std::ofstream(dir_.path() + "/hook.txt") << "{{.Type}}";
  }
  Json Conf(Json more = Json::object()) {
    Json conf = {{"method", "post"},
                 {"target_path", target_.url() + "/hook"},
                 {"template_path", dir_.path() + "/hook.json"},
                 {"event_timeout", 60}};
    // Entries of `more` replace those of the same name: Conf({{"event_timeout", 1}}) gives a
    // timeout of 1 and leaves the other three as they are.
    conf.update(more);
    return conf;
  }
  EventMessage Message(const std::string& key) {
    return {"QuotaExceeded", Json::object({{"Key", key}}), LongTimeStamp()};
  }

  test_support::RedisServer redis_;
  test_support::HttpStub target_;
  test_support::TempDir dir_;
  std::shared_ptr<storage::RedisCluster> store_;
};

TEST_F(Webhooks, SendsTheRenderedBodyOncePerTimeout) {
  WebHookHandler hook(store_);
  ASSERT_TRUE(hook.Init(Conf()));
  hook.HandleEvent(Message("<k>"));
  hook.HandleEvent(Message("<k>"));
  hook.HandleEvent(Message("other"));
  auto requests = target_.Requests();
  // Three events give two requests. Both "<k>" messages render to the same body, and so the same
  // checksum; their time stamps may differ, but the template does not use them.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Path(), "/hook");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Orv-Hookshot");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  // The JSON template is rendered with HTML escaping, so "<k>" arrives as "&lt;k&gt;".
  EXPECT_EQ(requests[0].body, R"({"event": "QuotaExceeded", "key": "&lt;k&gt;"})");
  std::string checksum = hook.Checksum(requests[0].body);
  EXPECT_EQ(checksum.size(), 32u);
  int ttl = std::stoi(redis_.Command({"TTL", "webhook.cache." + checksum}));
  // 59 is accepted because part of the first second may have passed before Redis is asked.
  EXPECT_TRUE(ttl == 60 || ttl == 59) << ttl;
}

// A target that failed (an error status, or no answer at all) is not sent the same body again
// within the timeout: the checksum is kept whatever the outcome.
TEST_F(Webhooks, AFailedDeliveryStillSuppressesTheNext) {
  // Answers each request with status 500, so the delivery reaches the target and still counts as
  // failed.
  test_support::HttpStub failing({.status = 500});
  WebHookHandler hook(store_);
  ASSERT_TRUE(hook.Init(Conf({{"target_path", failing.url() + "/hook"}})));
  test_support::LogCapture log;
  hook.HandleEvent(Message("k"));
  hook.HandleEvent(Message("k"));
  ASSERT_EQ(failing.Requests().size(), 1u);
  // One line for two events: the second was dropped before any request was made.
  EXPECT_EQ(log.Count("Request to webhook failed"), 1);
  const std::string kept = "webhook.cache." + hook.Checksum(failing.Requests()[0].body);
  EXPECT_EQ(redis_.Command({"EXISTS", kept}), "1");

  WebHookHandler unreachable(store_);
  // A loopback port where no server is expected to listen, so the connection itself fails and no
  // status comes back.
  ASSERT_TRUE(unreachable.Init(Conf({{"target_path", "http://127.0.0.1:1/hook"}})));
  unreachable.HandleEvent(Message("gone"));
  unreachable.HandleEvent(Message("gone"));
  // The capture spans both handlers, but this text belongs to the failure without an answer, so
  // the 500 above does not add to it.
  EXPECT_EQ(log.Count("Webhook request failed: "), 1);
}

// The method a webhook names is the one on the wire, with the body, also for GET.
TEST_F(Webhooks, SentWithTheMethodItNames) {
  for (auto [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {"get", "GET"}, {"HEAD", "GET"}, {"put", "PUT"}, {"post", "POST"}}) {
    // A new stub for each method lets the count start from zero. The store is shared, but the
    // method is also the message's key, so the bodies differ and an earlier checksum cannot hold
    // back a later request.
    test_support::HttpStub target;
    WebHookHandler hook(store_);
    ASSERT_TRUE(hook.Init(Conf({{"method", given}, {"target_path", target.url() + "/hook"}})));
    hook.HandleEvent(Message(given));
    auto requests = target.Requests();
    ASSERT_EQ(requests.size(), 1u) << given;
    EXPECT_EQ(requests[0].method, sent) << given;
    EXPECT_EQ(requests[0].body, R"({"event": "QuotaExceeded", "key": ")" + given + R"("})")
        << given;
  }
}

// A quota trigger reaches the node's report to the management server, also when the webhook
// itself failed; other events do not.
TEST_F(Webhooks, QuotaTriggersAreReportedWhateverTheDelivery) {
  test_support::HttpStub failing({.status = 500});
  std::vector<Json> reported;
  // The callback refers to the local vector, so it has to be taken out again before the vector
  // goes; the call with nullptr further down does that.
  SetTriggerReport([&reported](const Json& meta) { reported.push_back(meta); });
  for (const std::string& target : {target_.url(), failing.url()}) {
    WebHookHandler hook(store_);
    ASSERT_TRUE(hook.Init(Conf({{"target_path", target + "/hook"}, {"event_timeout", 0}})));
    hook.HandleEvent({"TriggerExceeded", Json::object({{"key", "****abcd"}}), LongTimeStamp()});
    hook.HandleEvent(Message("k"));
  }
  SetTriggerReport(nullptr);
  // Two targets with two events each give two reports, since only the TriggerExceeded events
  // count. The second entry comes from the target that answers 500.
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1]["key"], "****abcd");
}

TEST_F(Webhooks, SentAgainOnceTheChecksumExpires) {
  WebHookHandler hook(store_);
  ASSERT_TRUE(hook.Init(Conf({{"event_timeout", 1}})));
  hook.HandleEvent(Message("k"));
  // Must hold before the first request is indexed on the next step.
  ASSERT_EQ(target_.Requests().size(), 1u);
  // Waits for Redis to let the checksum go (one second), not for a fixed time.
  const std::string kept = "webhook.cache." + hook.Checksum(target_.Requests()[0].body);
  ASSERT_EQ(redis_.Command({"EXISTS", kept}), "1");
  // Up to 500 rounds of 10 ms, so about five seconds at most for a key that should last one. The
  // assertion after the loop tells expiry from running out of rounds.
  for (int i = 0; i < 500 && redis_.Command({"EXISTS", kept}) != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(redis_.Command({"EXISTS", kept}), "0");
  hook.HandleEvent(Message("k"));
  EXPECT_EQ(target_.Requests().size(), 2u);
}

TEST_F(Webhooks, MethodsHeadersAndContentType) {
  WebHookHandler hook(store_);
  test_support::LogCapture log;
  ASSERT_TRUE(hook.Init(Conf({{"method", "HEAD"},
                              {"template_path", dir_.path() + "/hook.txt"},
                              {"header_map", {{"User-Agent", "mine"}, {"X-A", "1"}}}})));
  // Builds the request without sending it, so the headers can be read directly.
  auto request = hook.BuildRequest("body");
  // HEAD is not among the accepted methods and turns into GET, with one log line about it.
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(log.Count("defaulting to GET"), 1);
  std::map<std::string, std::string> headers(request.headers.begin(), request.headers.end());
  // The configured header replaces the "Orv-Hookshot" name that is otherwise sent.
  EXPECT_EQ(headers["User-Agent"], "mine");
  EXPECT_EQ(headers["X-A"], "1");
  // Looking up a missing key in this map gives an empty string, so this holds whether the header
  // is absent or empty. The template here is the .txt one.
  EXPECT_EQ(headers["Content-Type"], "");
  // Case does not matter for the known methods, and TRACE shows the fallback to GET for another
  // name.
  for (auto [given, sent] : std::vector<std::pair<std::string, std::string>>{{"post", "POST"},
                                                                             {"Put", "PUT"},
                                                                             {"patch", "PATCH"},
                                                                             {"DELETE", "DELETE"},
                                                                             {"get", "GET"},
                                                                             {"TRACE", "GET"}}) {
    EXPECT_EQ(WebhookRequestMethod(given), sent) << given;
  }
}

TEST_F(Webhooks, DefaultTemplateFromTheTemplateFolder) {
  WebHookHandler without(store_);
  // The folder does not exist and the configuration names no template either, so Init has nothing
  // to load and must fail.
  config::SetGlobal([&](config::Config& c) { c.TemplatePath = dir_.path() + "/none"; });
  auto missing = without.Init(Conf({{"template_path", ""}}));
  ASSERT_FALSE(missing);

  std::filesystem::create_directory(dir_.path() + "/tpl");
  std::ofstream(dir_.path() + "/tpl/default_webhook.json") << R"({"default": "{{.Type}}"})";
  // The global configuration has to change before Init, which is where the default template is
  // looked for.
  config::SetGlobal([&](config::Config& c) { c.TemplatePath = dir_.path() + "/tpl"; });
  WebHookHandler hook(store_);
  // broken.json was not written, so the named template cannot be read and default_webhook.json
  // takes its place. Init succeeds, and the content type is still JSON.
  ASSERT_TRUE(hook.Init(Conf({{"template_path", dir_.path() + "/broken.json"}})));
  EXPECT_EQ(hook.content_type(), "application/json");
  EXPECT_EQ(hook.CreateBody(Message("k")), R"({"default": "QuotaExceeded"})");
}

}  // namespace
}  // namespace orv::gatewaylib::events

namespace orv::gatewaylib::events {
namespace {

TEST(EncodeRequestToEvent, WireFormInBase64) {
  platform::http::Request request;
  request.method = "POST";
  request.target = "/api/x?y=1";
  request.headers.Add("Host", "gw.local");
  request.headers.Add("Content-Type", "text/plain");
  request.body = "hello";
  auto decoded = base64::StdDecode(EncodeRequestToEvent(request));
  ASSERT_TRUE(decoded);
  // The request line comes first, then the headers in the order they were added, an empty line and
  // the body. No header is added on the way: a Content-Length, for example, would make the
  // comparison fail.
  EXPECT_EQ(*decoded,
            "POST /api/x?y=1 HTTP/1.1\r\nHost: gw.local\r\nContent-Type: text/plain\r\n\r\nhello");
}

}  // namespace
}  // namespace orv::gatewaylib::events
