/*
 * Runs a Reporter against a local HTTP stub and checks what arrives there and what the counters
 * say. The stub answers at once, answers with an error or delays its answer far beyond the post's
 * time limit, which covers success, failure and a full queue. Posting happens on the reporter's
 * own thread, so the tests wait with WaitIdle or WaitForRequests before they look at results.
 */
#include "platform/errorreport/reporter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::platform::errorreport {
namespace {

using test_support::CannedResponse;
using test_support::HttpStub;

// The part before "@" is the key that comes back in the auth header, and 42 becomes part of the
// request path.
std::string DsnFor(const HttpStub& recorder) {
  return "http://pubkey@127.0.0.1:" + std::to_string(recorder.port()) + "/42";
}

// Waits until the recorder has `count` requests.
std::vector<test_support::RecordedRequest> WaitForRequests(const HttpStub& recorder,
                                                           std::size_t count) {
  // Gives up after 500 pauses of 10 ms, about five seconds, and returns what has arrived, so
  // callers must check the size.
  for (int i = 0; i < 500 && recorder.Requests().size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return recorder.Requests();
}

TEST(ErrorReporter, PostsAnEventInTheServicesWireForm) {
  HttpStub recorder({.status = 200, .body = R"({"id":"1"})"});
  auto reporter = Reporter::Create(DsnFor(recorder), {.server_name = "host-1"});
  ASSERT_TRUE(reporter.has_value()) << reporter.error().message;
  // 2026-12-14T21:00:00.5Z
  (*reporter)->Send({.level = "error",
                     .message = "Couldn't save <key>",
                     .logger = "main",
                     .fields = {{"org_id", "o1"}, {"error", "timeout"}},
                     .unix_ns = 1797282000'500000000LL});
  // Without this wait the request might not have reached the stub yet.
  ASSERT_TRUE((*reporter)->WaitIdle(std::chrono::seconds(10)));
  const auto requests = recorder.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/42/store/");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_EQ(post.Header("X-Sentry-Auth"),
            "Sentry sentry_version=7, sentry_client=orv-errorreport/1.0, sentry_key=pubkey");
  const auto event = record::ParseJsonOrThrow(post.body);
  EXPECT_TRUE(std::regex_match(event["event_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  // The half second in unix_ns is written as ".5", without trailing zeros.
  EXPECT_EQ(event["timestamp"], "2026-12-14T21:00:00.5Z");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["logger"], "main");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["message"], "Couldn't save <key>");
  EXPECT_EQ(event["server_name"], "host-1");
  EXPECT_EQ(event["extra"], (nlohmann::json{{"org_id", "o1"}, {"error", "timeout"}}));
  EXPECT_EQ((*reporter)->FailedCount(), 0u);
}

TEST(ErrorReporter, DropsAndCountsReportsBeyondItsQueueWhileThePostHangs) {
  HttpStub recorder({.delay = std::chrono::seconds(30)});
  auto reporter = Reporter::Create(
      DsnFor(recorder), {.max_pending = 2, .post_timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(reporter.has_value());
  (*reporter)->Send({.level = "error", .message = "first"});
  // Once the request has arrived, the first report has left the queue, so both places in it are
  // free.
  ASSERT_EQ(WaitForRequests(recorder, 1).size(), 1u);  // its post now hangs
  for (int i = 0; i < 3; ++i) (*reporter)->Send({.level = "error", .message = "more"});
  // Of the three further reports two fill the queue and the third is dropped. The report being
  // posted does not count toward max_pending.
  EXPECT_EQ((*reporter)->DroppedCount(), 1u);
}

TEST(ErrorReporter, CountsPostsThatFail) {
  HttpStub refusing({.status = 500});
  HttpStub slow({.delay = std::chrono::seconds(30)});
  const struct {
    const char* name;
    std::string dsn;
  } cases[] = {
      {"error answer", DsnFor(refusing)},
      {"no answer in time", DsnFor(slow)},
  };
  for (const auto& c : cases) {
    // A new reporter for each case starts its failure count at zero. The 300 ms limit ends the
    // slow post long before the stub's 30 seconds and well within WaitIdle's ten.
    auto reporter = Reporter::Create(c.dsn, {.post_timeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(reporter.has_value());
    (*reporter)->Send({.level = "fatal", .message = "boom"});
    ASSERT_TRUE((*reporter)->WaitIdle(std::chrono::seconds(10))) << c.name;
    EXPECT_EQ((*reporter)->FailedCount(), 1u) << c.name;
  }
}

TEST(ErrorReporter, RefusesAMalformedDsn) {
  // Unlike the addresses from DsnFor, this one has no key before the host.
  EXPECT_FALSE(Reporter::Create("https://example.com/1").has_value());
}

}  // namespace
}  // namespace orv::platform::errorreport
