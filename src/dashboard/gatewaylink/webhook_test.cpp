/*
 * Sends webhooks through the outbox to a local HTTP stub, then reads back what the stub received
 * and what was logged. Because FireWebhook does not wait for the request, each test calls
 * WaitForWebhooks before it looks at either.
 */
#include "dashboard/gatewaylink/webhook.hpp"

#include <gtest/gtest.h>

#include "tests/support/dashboard/link_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using namespace std::chrono_literals;

using test_support::HttpStub;
using testing::LogLines;

TEST(Webhook, PostsTheEventOnceAndLogsTheAnswerWhateverItsStatus) {
  // A 500 is treated like a 200: one request, no retry, and the answer's body in the log.
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    auto& log = LogLines::Start();
    HttpStub target({.status = status, .body = "answer " + std::to_string(status)});
    FireWebhook({"key_event.create", {{"Key", "****12345"}}}, target.url() + "/hook?x=1");
    WaitForWebhooks();
    auto requests = target.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hook?x=1");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Orv-Dash-Hookshot");
    EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
    EXPECT_EQ(requests[0].body, R"({"event":"key_event.create","data":{"Key":"****12345"}})");
    EXPECT_TRUE(log.Contains("FIRING EVENT!"));
    EXPECT_TRUE(log.Contains("answer " + std::to_string(status)));
  }
}

TEST(Webhook, AHugeAnswerIsNotKeptAndOnlyItsBeginningIsLogged) {
  auto& log = LogLines::Start();
  // Just over 8 MiB: 4 bytes of "huge" and 8 << 20 = 8388608 bytes of filler.
  HttpStub target({.body = "huge" + std::string(8 << 20, 'z')});
  FireWebhook({"key_event.create", nullptr}, target.url() + "/hook");
  WaitForWebhooks();
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_TRUE(log.Contains("hugezzz"));
  EXPECT_TRUE(log.Contains(" ... (cut)"));
  for (const auto& line : log.All()) EXPECT_LE(line.size(), 1024u) << line.substr(0, 80);
}

TEST(Webhook, BadTargetsEndInALogLine) {
  HttpStub listening;
  // Nothing should be listening on this port, so the URL passes the target check and it is the
  // connection that fails.
  const int closed_port = test_support::FreeLoopbackPort();
  struct Case {
    std::string url;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1:" + std::to_string(listening.port()) + "/x",
       "Failed to create request object: "},
      {"file:///etc/passwd", "Failed to create request object: "},
      {"not a url", "Failed to create request object: "},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", "Webhook request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto& log = LogLines::Start();
    FireWebhook({"key_event.delete", nullptr}, c.url);
    WaitForWebhooks();
    EXPECT_TRUE(log.Contains(c.log));
  }
  // The ftp target names this stub's port, so a request sent there despite the check would show up
  // here.
  EXPECT_TRUE(listening.Requests().empty());
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink
