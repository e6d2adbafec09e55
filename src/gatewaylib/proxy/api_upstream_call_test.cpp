/*
 * Runs CallWithApiTransport against a local HTTP stub, without an API definition or certificates,
 * and checks what the stub saw, what came back and the kind of each error.
 */
#include "gatewaylib/proxy/api_upstream_call.hpp"

#include <gtest/gtest.h>

#include "tests/support/http_stub.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using namespace std::chrono_literals;

TEST(CallWithApiTransport, SendsTheCallAsGivenAndAnswersWhatCameBack) {
  test_support::HttpStub upstream({.status = 201, .content_type = "text/plain", .body = "made"});
  UpstreamCall call{.method = "PUT", .url = upstream.url() + "/items?x=1", .body = "raw"};
  call.headers.Add("X-One", "1");
  // Connection is a hop field, yet the stub is expected to see it: the call's fields go out as the
  // caller gave them.
  call.headers.Add("Connection", "close");
  auto answer = CallWithApiTransport(std::move(call), config::Config{}, nullptr, nullptr);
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
  // The call sets no Host, so it is taken from the URL, port included.
  EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(upstream.port()));
}

TEST(CallWithApiTransport, FailuresAreErrorsOfTheirKind) {
  // Takes the request and never replies, so the call can end only by its limit.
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
    const auto started = std::chrono::steady_clock::now();
    // The short limit matters to the silent stub alone; the other two URLs are refused before
    // anything is sent.
    auto answer = CallWithApiTransport({.url = c.url, .limit = 300ms}, config::Config{}, nullptr,
                                       nullptr);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.error().kind, c.kind) << c.url << ": " << answer.error().message;
    // Within the call's limit, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.url;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
