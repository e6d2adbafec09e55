/*
 * Runs the HTTP client against servers on the loopback address: a stub that gives prepared answers
 * and records what it received, and nginx where the number of connections matters. A typical test
 * builds an HttpRequest, sends it through Perform, Get or PerformAll, then checks both the Result
 * and the stub's record, so the sent and the returned side are covered together. Failures are told
 * apart by ErrorKind and by the start of the message, since the rest is libcurl's wording. Tests
 * about kept handles and connections make their calls on a new thread, because PerformAll's pool
 * is thread_local and would otherwise carry over from earlier calls.
 */
#include "platform/curl/http_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "tests/support/http_stub.hpp"
#include "tests/support/nginx_server.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv::platform::curl {
namespace {

using test_support::CannedResponse;
using test_support::HttpStub;

TEST(HttpClient, SendsMethodHeadersBodyAndBasicAuth) {
  HttpStub server({.status = 201, .body = R"({"id":"x"})"});
  HttpRequest req;
  req.method = "POST";
  req.url = server.url() + "/v3/example.org/messages?x=1";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Extra", "yes"}};
  // The values hold characters with a meaning of their own in a form: the spaces become +, and the
  // & and = inside "a&b=c" become %26 and %3D, so they cannot pass for the start of another field.
  req.body = FormEncode({{"from", "Ann <a@x.org>"}, {"text", "a&b=c"}});
  req.basic_user = "api";
  req.basic_password = "key-1";
  auto resp = Perform(req);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, R"({"id":"x"})");
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v3/example.org/messages?x=1");
  EXPECT_EQ(got[0].Header("X-Extra"), "yes");
  EXPECT_EQ(got[0].Header("Authorization"), "Basic YXBpOmtleS0x");  // api:key-1
  EXPECT_EQ(got[0].body, "from=Ann+%3Ca%40x.org%3E&text=a%26b%3Dc");
}

// A body does not change the method: a GET with one is sent as a GET, body and all.
TEST(HttpClient, MethodsKeepTheirNameWithABody) {
  HttpStub server;
  for (const char* method : {"GET", "DELETE", "PATCH"}) {
    // Setup uses CURLOPT_HTTPGET only for a GET whose body is empty, so with "payload" the three
    // methods go the same way: CURLOPT_CUSTOMREQUEST for the name and the POSTFIELDS options for
    // the body.
    auto resp = Perform({.method = method, .url = server.url() + "/m", .body = "payload"});
    ASSERT_TRUE(resp) << method << ": " << resp.error().message;
  }
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 3u);
  // Perform returns before the next request is sent, so the stub's record is in the order of the
  // loop above.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, (std::vector<std::string>{"GET", "DELETE", "PATCH"}[i]));
    EXPECT_EQ(got[i].body, "payload") << got[i].method;
  }
}

TEST(HttpClient, EmptyHeadersAreSentAndRemovedOnesAreNot) {
  HttpStub server;
  HttpRequest req{.method = "POST", .url = server.url() + "/h", .body = "{}"};
  req.headers = {{"X-Empty", ""}};
  // The request has to be a POST with a body here: that is when libcurl adds a form Content-Type
  // by itself, which the "Content-Type:" line from Setup takes out again.
  req.removed_headers = {"Content-Type"};
  ASSERT_TRUE(Perform(req));
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].HasHeader("Content-Type"));
  EXPECT_TRUE(got[0].HasHeader("X-Empty"));
  EXPECT_EQ(got[0].Header("X-Empty"), "");
}

TEST(HttpClient, ErrorStatusIsAnAnswerNotAFailure) {
  HttpStub server({.status = 500, .body = "boom"});
  auto resp = Perform({.url = server.url() + "/"});
  ASSERT_TRUE(resp);
  // Finish fails on a transfer error or an over-long body and does not judge the status, so a 500
  // arrives with its body like any other answer.
  EXPECT_EQ(resp->status, 500);
  EXPECT_EQ(resp->status_text, "500 Internal Server Error");
  EXPECT_EQ(resp->body, "boom");
}

TEST(HttpGet, StatusTextKeepsTheServersReasonOrFallsBackToTheStandardOne) {
  struct Case {
    int status;
    const char* reason;
    const char* status_text;
  };
  // "Gone Fishing" shows that the server's wording wins over the standard one. An empty reason
  // falls back to httpstatus::StatusText, and 599, which has no standard reason, must give the
  // bare number with no space after it.
  const Case cases[] = {
      {200, "OK", "200 OK"},
      {404, "Gone Fishing", "404 Gone Fishing"},
      {503, "", "503 Service Unavailable"},
      {599, "", "599"},
  };
  HttpStub server;
  for (const auto& c : cases) {
    const std::string path = fmt::format("/{}", c.status);
    server.On("GET", path, {.status = c.status, .body = "body " + path, .reason = c.reason});
    auto resp = Get(server.url() + path);
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->status_text, c.status_text);
    EXPECT_EQ(resp->body, "body " + path);
  }
}

TEST(HttpGet, FailureNamesTheAddress) {
  int port = test_support::FreeLoopbackPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x.json";
  auto resp = Get(url);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message.starts_with("Get \"" + url + "\": ")) << resp.error().message;
}

TEST(HttpClient, GivesUpAfterTheTimeLimit) {
  HttpStub server({.delay = std::chrono::seconds(3)});
  // The limit of 200 ms lies far below the stub's delay of 3 s, so the elapsed time checked below
  // shows that the call did not wait for the answer, with room to spare on a slow machine.
  HttpRequest req{.url = server.url() + "/slow", .timeout = std::chrono::milliseconds(200)};
  auto start = std::chrono::steady_clock::now();
  auto resp = Perform(req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrorKind::kTimeout)) << resp.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(HttpClient, ReplyCutShortIsAnIncompleteBody) {
  // The stub announces 100 bytes but sends 5. The status line has arrived by then, so Finish finds
  // a nonzero response code and sets after_status, which TransferError turns into kConnectionLost.
  HttpStub server({.body = "{\"a\":", .declared_length = 100});
  auto resp = Perform({.url = server.url() + "/short"});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrorKind::kConnectionLost)) << resp.error().message;
}

TEST(HttpClient, BodyPastTheLimitFailsOrIsCutAsTheRequestAsks) {
  // 1 MiB, well under the default limit of 64 MiB, so the first request keeps it whole.
  const std::string big(1 << 20, 'x');
  HttpStub server({.body = big});
  auto whole = Perform({.url = server.url() + "/"});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->body.size(), big.size());
  EXPECT_FALSE(whole->body_cut);

  // CollectBody stores 1000 bytes and then returns 0 to stop the transfer. With the default kFail,
  // Finish replaces libcurl's write error with its own message and marks it as after the status.
  auto refused = Perform({.url = server.url() + "/", .max_body = 1000});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kConnectionLost);
  EXPECT_NE(refused.error().message.find("response body longer than 1000 bytes"), std::string::npos)
      << refused.error().message;

  // The transfer is broken off just as before, but under kCut Finish passes over the write error
  // and returns the status with the first 1000 bytes.
  auto cut =
      Perform({.url = server.url() + "/", .max_body = 1000, .over_limit = BodyOverLimit::kCut});
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->body, big.substr(0, 1000));
  EXPECT_TRUE(cut->body_cut);

  // A body just at the limit is whole.
  auto exact = Perform(
      {.url = server.url() + "/", .max_body = big.size(), .over_limit = BodyOverLimit::kCut});
  // CollectBody compares with a strict "greater than", so a last piece that exactly fills the
  // remaining room is stored and over_limit stays false.
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), big.size());
  EXPECT_FALSE(exact->body_cut);
}

TEST(HttpClient, NoProxyIgnoresTheEnvironmentsProxy) {
  HttpStub server({.body = "direct"});
  // A proxy address where nobody should be listening, so a request that obeys the environment
  // fails.
  std::string dead = "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
  ::setenv("http_proxy", dead.c_str(), 1);
  ::setenv("no_proxy", "", 1);  // nothing exempt from the proxy
  // The environment belongs to the whole process. Both requests are made before the first check,
  // because a failing ASSERT returns at once and would leave the variables set for later tests.
  auto through_proxy = Perform({.url = server.url() + "/p"});
  auto direct = Perform({.url = server.url() + "/p", .no_proxy = true});
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  EXPECT_FALSE(through_proxy);
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "direct");
  // Only the direct request reached the stub.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpClient, UnreachableServerIsAnError) {
  int port = test_support::FreeLoopbackPort();
  auto resp = Perform({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(resp);
  // The address comes from the "GET <url>" that Perform puts before the reason, so this does not
  // depend on libcurl's wording.
  EXPECT_NE(resp.error().message.find("127.0.0.1"), std::string::npos);
}

TEST(PerformAll, EachRequestHasItsOwnAnswerOrFailureInItsPlace) {
  // The default answer, which the "/c" case below receives because no answer of its own is set for
  // it.
  HttpStub server({.status = 404, .body = "none"});
  server.On("GET", "/a", {.body = "A"});
  server.On("POST", "/b", {.status = 201, .body = "B"});
  server.On("GET", "/slow", {.delay = std::chrono::seconds(3)});
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/x";
  struct Case {
    const char* what;
    HttpRequest request;
    long status;  // 0: a failure
    // The whole body for an answer, but only the beginning of the message for a failure.
    std::string body_or_error;
    ErrorKind kind = ErrorKind::kUnspecified;
  };
  const std::vector<Case> cases = {
      {"answered", {.url = server.url() + "/a"}, 200, "A"},
      {"nobody listening", {.url = unreachable}, 0, "GET " + unreachable + ": "},
      {"a POST with its body", {.method = "POST", .url = server.url() + "/b", .body = "x"}, 201, "B"},
      {"past its own time limit",
       {.url = server.url() + "/slow", .timeout = std::chrono::milliseconds(200)},
       0,
       "GET " + server.url() + "/slow: ",
       ErrorKind::kTimeout},
      {"an error status is an answer", {.url = server.url() + "/c"}, 404, "none"},
  };
  std::vector<HttpRequest> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  const auto start = std::chrono::steady_clock::now();
  auto results = PerformAll(requests);
  // The slow one's time limit ends it; nothing waits for its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (c.status == 0) {
      ASSERT_FALSE(results[i]);
      EXPECT_TRUE(results[i].error().message.starts_with(c.body_or_error))
          << results[i].error().message;
      EXPECT_EQ(results[i].error().kind, c.kind) << results[i].error().message;
    } else {
      ASSERT_TRUE(results[i]) << results[i].error().message;
      EXPECT_EQ(results[i]->status, c.status);
      EXPECT_EQ(results[i]->body, c.body_or_error);
    }
  }
  const auto got = server.Requests();
  // The requests run at the same time, so the order of the stub's record is not fixed; the POST is
  // found by its body instead of by index.
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& r) { return r.body == "x"; }), 1);
}

TEST(PerformAll, AHandleUsedAgainCarriesNothingOfItsLastRequest) {
  HttpStub server({.body = "ok"});
  HttpRequest full{.method = "PUT",
                   .url = server.url() + "/full",
                   .headers = {{"X-Extra", "yes"}},
                   .body = "payload",
                   .basic_user = "api",
                   .basic_password = "key",
                   .max_redirects = 3};
  // A new thread starts with no idle handles, so the second call can only take the one GiveBack
  // stored after the first. An ASSERT in here leaves just the lambda; the size check after the
  // join still catches a missing request.
  std::thread([&] {
    ASSERT_TRUE(PerformAll(std::vector<HttpRequest>{full})[0]);
    // The same thread's next transfer runs on the handle the first one ended with.
    ASSERT_TRUE(PerformAll(std::vector<HttpRequest>{{.url = server.url() + "/plain"}})[0]);
  }).join();
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "PUT");
  EXPECT_EQ(got[0].Header("X-Extra"), "yes");
  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[1].target, "/plain");
  EXPECT_EQ(got[1].body, "");
  EXPECT_FALSE(got[1].HasHeader("X-Extra"));
  EXPECT_FALSE(got[1].HasHeader("Authorization"));
}

// nginx answers each request with the number of the connection it came on.
std::set<std::string> ConnectionsOf(const test_support::NginxServer& nginx, int requests) {
  std::vector<HttpRequest> all(static_cast<std::size_t>(requests),
                               HttpRequest{.url = "http://127.0.0.1:" +
                                                  std::to_string(nginx.port()) + "/connection"});
  // A set, so requests that shared a connection count once: four answers over one connection give
  // a size of 1.
  std::set<std::string> connections;
  for (auto& result : PerformAll(all)) {
    EXPECT_TRUE(result) << result.error().message;
    if (result) connections.insert(result->body);
  }
  return connections;
}

TEST(PerformAll, RequestsGoAtOnceAndTheThreadKeepsTheirConnectionsForItsNextCall) {
  test_support::NginxServer nginx(
      "server { listen 127.0.0.1:{port}; location = /connection { return 200 \"$connection\"; } }");
  std::set<std::string> first;
  std::set<std::string> again;
  std::set<std::string> other_thread;
  // Both calls must be on one thread to share its pool. The join comes before the sets are read,
  // so they need no lock.
  std::thread([&] {
    first = ConnectionsOf(nginx, 4);
    again = ConnectionsOf(nginx, 4);
  }).join();
  std::thread([&] { other_thread = ConnectionsOf(nginx, 4); }).join();
  // Four at once need four connections (one after another would have used one).
  EXPECT_EQ(first.size(), 4u);
  // The next call opens none: its requests go on those connections (all on one, when each
  // answer is back before the next request is sent).
  EXPECT_FALSE(again.empty());
  // A subset is all that can be asked: the second call may use from one to four of the kept
  // connections.
  for (const auto& c : again) EXPECT_TRUE(first.contains(c)) << c;
  // Another thread has connections of its own.
  EXPECT_EQ(other_thread.size(), 4u);
  // nginx numbers connections serially, so new ones get new numbers even though the first thread's
  // have been closed by now.
  for (const auto& c : other_thread) EXPECT_FALSE(first.contains(c)) << c;
}

TEST(HttpClient, CheckWebUrlTakesAbsoluteHttpTargetsOnly) {
  struct Case {
    std::string url;
    bool ok;
  };
  // The refusals come from different steps: a missing scheme fails in libcurl's parser, which is
  // given no flag to guess one, while a scheme the parser accepts must still be http or https.
  const std::vector<Case> cases = {
      {"http://hooks.example.com/event?x=1", true},
      {"https://127.0.0.1:8443/h", true},
      {"ftp://hooks.example.com/event", false},
      {"file:///etc/passwd", false},
      {"gopher://127.0.0.1:6379/_FLUSHALL", false},
      {"hooks.example.com/event", false},
      {"http://", false},
      {"http://exa mple.com/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = CheckWebUrl(c.url);
    EXPECT_EQ(checked.has_value(), c.ok);
    if (!checked) {
      // CheckWebUrl builds each error through one helper, so the prefix holds whichever step
      // refused, and for the empty URL reads parse "": followed by the reason.
      EXPECT_TRUE(checked.error().message.starts_with("parse \"" + c.url + "\": "));
    }
  }
}

}  // namespace
}  // namespace orv::platform::curl
