/*
 * Runs CallUpstream against a local stub server and checks both what comes back and what the stub
 * saw. The first test takes the overload with an API's transport, the other two the one with a
 * bare configuration and neither API nor certificates. Failures are told apart by their ErrorKind,
 * and limits of 300 ms keep the unanswered calls from holding up the run.
 */
#include "gatewaylib/proxy/upstream_call.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::gatewaylib::proxy {
namespace {

// The least a transport needs for these cases: a spec, no certificate manager and an empty cipher
// list.
ApiTransport PlainTransport() {
  apidef::APIDefinition d;
  d.APIID = "a1";
  d.Proxy.ListenPath = "/";
  d.VersionData.NotVersioned = true;
  d.VersionData.Versions["Default"].Name = "Default";
  return {apispec::MakeSpec(d, config::Global()), nullptr, {}};
}

// The call's own bounds: what it answers, and how each way of failing is told apart.
TEST(CallUpstream, AnswersOrFailsWithTheKindOfFailure) {
  test_support::HttpStub upstream({.body = R"({"ok":true})"});
  upstream.On("POST", "/slow", {.never_answer = true});
  // 2048 bytes against the 1024 that each case allows, so the collector refuses the body.
  upstream.On("POST", "/long", {.body = std::string(2048, 'x')});
  const ApiTransport transport = PlainTransport();
  struct Case {
    std::string name, url;
    std::optional<ErrorKind> failure;  // none: answered
    std::string header_value = "1";
  } cases[] = {
      {"answered", upstream.url() + "/graphql?x=1", std::nullopt},
      {"no answer in time", upstream.url() + "/slow", ErrorKind::kTimeout},
      {"an answer too long", upstream.url() + "/long", ErrorKind::kProtocol},
      {"nobody listening", "http://127.0.0.1:1/x", ErrorKind::kUnavailable},
      {"not an HTTP URL", "ftp://127.0.0.1/x", ErrorKind::kInvalidArgument},
      // A value filled from a caller's argument cannot add fields of its own.
      {"a line break in a field", upstream.url() + "/x", ErrorKind::kInvalidArgument,
       "1\r\nX-Injected: yes"},
  };
  for (const auto& c : cases) {
    UpstreamCall call{.method = "POST",
                      .url = c.url,
                      .body = "q",
                      .timeout = std::chrono::milliseconds(300),
                      .max_answer_bytes = 1024};
    call.headers.Add("X-Test", c.header_value);
    auto answer = CallUpstream(call, transport);
    if (!c.failure) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, R"({"ok":true})");
      continue;
    }
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().kind, *c.failure) << c.name << ": " << answer.error().message;
  }
  // The other three cases never reach the stub: one dials a port with no listener, the ftp URL is
  // turned away before any dial, and the field with a line break is refused before it is sent.
  // This is an ASSERT because front() below needs an entry.
  ASSERT_EQ(upstream.Requests().size(), 3u);  // answered, slow, long
  const auto sent = upstream.Requests().front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/graphql?x=1");
  EXPECT_EQ(sent.Header("X-Test"), "1");
  // The URL names a port, so the Host field must carry it too.
  EXPECT_EQ(sent.Header("Host"), "127.0.0.1:" + std::to_string(upstream.port()));
  EXPECT_EQ(sent.body, "q");
}

using namespace std::chrono_literals;

// A call of no API's: sent as given, with the gateway's settings alone.
TEST(CallUpstream, SendsTheCallAsGivenAndAnswersWhatCameBack) {
  // A status other than 200, to show that it is handed back as it came and not taken for a
  // failure.
  test_support::HttpStub upstream({.status = 201, .content_type = "text/plain", .body = "made"});
  UpstreamCall call{.method = "PUT", .url = upstream.url() + "/items?x=1", .body = "raw"};
  call.headers.Add("X-One", "1");
  // Checked again at the stub: the call passes this header on rather than dropping it.
  call.headers.Add("Connection", "close");
  auto answer = CallUpstream(std::move(call), config::Config{}, nullptr, nullptr);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "made");
  EXPECT_EQ(answer->headers.Get("Content-Type"), "text/plain");
  auto seen = upstream.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/items?x=1");
  EXPECT_EQ(seen[0].body, "raw");
  EXPECT_EQ(seen[0].Header("X-One"), "1");
  EXPECT_EQ(seen[0].Header("Connection"), "close");
  EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(upstream.port()));
}

// Only the first case waits out its 300 ms. The other two fail on the URL itself, one for its
// scheme and one for having no scheme or host.
TEST(CallUpstream, FailsWithinItsLimit) {
  test_support::HttpStub silent({.never_answer = true});
  struct Case {
    std::string url;
    ErrorKind kind;
  } cases[] = {
      {silent.url() + "/", ErrorKind::kTimeout},
      {"ftp://127.0.0.1/x", ErrorKind::kInvalidArgument},
      {"/relative", ErrorKind::kInvalidArgument},
  };
  for (const auto& c : cases) {
    // A steady clock, so that a change of the system's time cannot upset the measure.
    const auto started = std::chrono::steady_clock::now();
    auto answer =
        CallUpstream({.url = c.url, .timeout = 300ms}, config::Config{}, nullptr, nullptr);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.error().kind, c.kind) << c.url << ": " << answer.error().message;
    // Within the call's limit, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.url;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
