/*
 * Runs NotificationsManager against a local HTTP stub and checks the requests received and the
 * lines logged. The fixture passes its own executor and a short retry wait to each call through
 * Options. Tests send first, then wait for the executor to go idle, and only then count, because
 * retries run on its threads.
 */
#include "gatewaylib/apidef/notifications_manager.hpp"

#include <gtest/gtest.h>

#include <future>

#include "lib/executor/delayed_executor.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::apidef {
namespace {

using namespace std::chrono_literals;

// Does not convert to std::string, so passing it selects the template overload that serialises to
// JSON first.
struct KeyEvent {
  std::string key;
  std::string action;
};
ORV_RECORD(KeyEvent, (key, "key"), (action, "action"));

class Notifications : public ::testing::Test {
 protected:
  NotifyOptions Options() {
    // The short wait replaces the ten-second default; the log text still says 10s because it is
    // fixed.
    return NotifyOptions{.retry_wait = 5ms, .timeout = 5000ms, .executor = &executor_};
  }
  lib::DelayedExecutor executor_{2, 16};
  test_support::LogCapture log_;
};

TEST_F(Notifications, PostsTheNotificationOnceWhenAccepted) {
  test_support::HttpStub hook({.status = 200});
  NotificationsManager n{.SharedSecret = "s3cret", .OAuthKeyChangeURL = hook.url() + "/keys"};
  n.SendRequest(false, 0, KeyEvent{"abc<1>", "deleted"}, Options());
  // Waiting even after a success lets an unwanted retry show up in the request count.
  executor_.WaitIdle();
  auto reqs = hook.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/keys");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "Orv-Gatewy-Notifications");
  EXPECT_EQ(reqs[0].Header("X-Orv-Shared-Secret"), "s3cret");
  EXPECT_EQ(reqs[0].body, R"({"key":"abc\u003c1\u003e","action":"deleted"})");
  EXPECT_EQ(log_.Text(), "");
}

// Three posts fail and log; the fourth call posts nothing and logs the abort.
TEST_F(Notifications, TriesThreeTimesThenGivesUp) {
  test_support::HttpStub hook({.status = 500});
  NotificationsManager n{.SharedSecret = "s", .OAuthKeyChangeURL = hook.url()};
  n.SendRequest(false, 0, std::string(R"({"k":1})"), Options());
  executor_.WaitIdle();
  EXPECT_EQ(hook.Requests().size(), 3u);
  EXPECT_EQ(log_.Count("Request returned non-200 status, trying again in 10s."), 3);
  EXPECT_EQ(log_.Count("Too many notification attempts, aborting."), 1);
}

TEST_F(Notifications, TransportErrorsAreRetriedToo) {
  int port;
  {
    test_support::HttpStub gone;  // a port nobody listens on any more
    port = gone.port();
  }
  NotificationsManager n{.OAuthKeyChangeURL = "http://127.0.0.1:" + std::to_string(port)};
  n.SendRequest(false, 0, std::string("{}"), Options());
  executor_.WaitIdle();
  // The counted text stops before the transport's own error message, which can vary.
  EXPECT_EQ(log_.Count("Request failed, trying again in 10s. Error was: "), 3) << log_.Text();
  EXPECT_EQ(log_.Count("Too many notification attempts, aborting."), 1);
}

// The first call passes what the last retry would pass. The second manager has an empty URL and
// returns before posting or queueing.
TEST_F(Notifications, FourthCallOnlyLogsAndEmptyURLSendsNothing) {
  test_support::HttpStub hook;
  NotificationsManager n{.OAuthKeyChangeURL = hook.url()};
  n.SendRequest(true, 3, std::string("{}"), Options());
  NotificationsManager silent;
  silent.SendRequest(false, 0, std::string("{}"), Options());
  executor_.WaitIdle();
  EXPECT_TRUE(hook.Requests().empty());
  EXPECT_EQ(log_.Count("Too many notification attempts, aborting."), 1);
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
