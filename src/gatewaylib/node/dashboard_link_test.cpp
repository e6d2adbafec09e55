/*
 * Drives the client and the link against a stub HTTP server and judges them by the requests it
 * recorded. The client tests make each call by hand and check headers, nonces and error kinds. The
 * link tests leave the calls to the link's own thread and watch hit counts, a reload counter and
 * the log. Node id and service nonce live in config, outside the client, so the shared fixture
 * clears both before each test. Routes are changed while a link runs, so the tests wait on a
 * counter before they check what the thread did.
 */
#include "gatewaylib/node/dashboard_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gatewaylib/config/node_registration.hpp"
#include "gatewaylib/config/service_nonce.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::node {
namespace {

using test_support::HttpStub;

// The message is pasted in as raw JSON and the nonce as the inside of a quoted string, so neither
// is escaped here: Answer("{}", "n1") gives {"Status": "OK", "Message": {}, "Nonce": "n1"}.
std::string Answer(const std::string& message, const std::string& nonce) {
  return R"({"Status": "OK", "Message": )" + message + R"(, "Nonce": ")" + nonce + "\"}";
}

// Waits (as long as the test may run) until `done` holds.
template <class F>
void WaitUntil(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The secret and host name given here are the values the header checks expect back.
DashboardClient ClientOf(const HttpStub& server) {
  return DashboardClient({.connection_string = server.url(), .secret = "ns", .hostname = "gw-1"});
}

class DashboardClientTest : public ::testing::Test {
 protected:
  // Both values outlive a client. A nonce left by an earlier test would be sent with the first
  // registration, which must carry none.
  void SetUp() override {
    config::SetNodeID("");
    config::SetServiceNonce("");
  }
  HttpStub server_{{.status = 404, .body = "404 page not found\n"}};
};

// Registration, then each heartbeat sends the nonce of the answer before it.
TEST_F(DashboardClientTest, RegistersAndKeepsTheNonceChain) {
  server_.On("GET", "/register/node", {.body = Answer(R"({"NodeID": "node-9"})", "n0")});
  server_.On("GET", "/register/ping", {.body = Answer("{}", "n1")});
  auto client = ClientOf(server_);
  ASSERT_TRUE(client.Register());
  EXPECT_EQ(config::NodeID(), "node-9");
  EXPECT_EQ(config::ServiceNonce(), "n0");
  ASSERT_TRUE(client.Heartbeat());
  // The answer changes between the two beats, so that the nonce sent next shows which answer it
  // came from.
  server_.On("GET", "/register/ping", {.body = Answer("{}", "n2")});
  ASSERT_TRUE(client.Heartbeat());
  EXPECT_EQ(config::ServiceNonce(), "n2");
  server_.On("DELETE", "/system/node", {.body = Answer("{}", "n3")});
  ASSERT_TRUE(client.DeRegister());

  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].Header("authorization"), "ns");
  EXPECT_EQ(sent[0].Header("x-orv-hostname"), "gw-1");
  // The nonce was still empty at registration: the header is left out, not sent empty.
  EXPECT_FALSE(sent[0].HasHeader("x-orv-nonce"));
  EXPECT_EQ(sent[1].Header("x-orv-nodeid"), "node-9");
  // The chain: registration brings n0, the first beat sends n0 and gets n1, the second sends n1
  // and gets n2, and the DELETE sends n2 and gets n3.
  EXPECT_EQ(sent[1].Header("x-orv-nonce"), "n0");
  EXPECT_EQ(sent[2].Header("x-orv-nonce"), "n1");
  EXPECT_EQ(sent[3].method, "DELETE");
  EXPECT_EQ(sent[3].Header("x-orv-nonce"), "n2");
  EXPECT_EQ(config::ServiceNonce(), "n3");
}

// What the node makes of answers it cannot use: the error kinds the link acts on; nothing
// of a bad answer is kept.
TEST_F(DashboardClientTest, AnswersItCannotUse) {
  // One answer serves both calls of a row. A heartbeat kind of kUnspecified means that the beat is
  // expected to succeed, as for the answer without a node id, which only a registration needs; an
  // empty text skips the message check.
  struct Case {
    std::string name;
    test_support::CannedResponse answer;
    ErrorKind registration;
    ErrorKind heartbeat;
    std::string heartbeat_text;
  } cases[] = {
      {"no node id", {.body = Answer("{}", "x")}, ErrorKind::kNotFound, ErrorKind::kUnspecified, ""},
      {"refused", {.status = 403, .body = "{}"}, ErrorKind::kRemote, ErrorKind::kPermissionDenied,
       ""},
      {"server error", {.status = 500, .body = "{}"}, ErrorKind::kRemote, ErrorKind::kRemote,
       "dashboard is down? Heartbeat non-200 response"},
      {"HTML", {.content_type = "text/html", .body = "<html>login</html>"}, ErrorKind::kProtocol,
       ErrorKind::kProtocol, "failed to decode the node API's answer: <html>login</html>"},
  };
  for (const auto& c : cases) {
    // A marker: if it is still there after both calls, neither stored anything from its answer.
    config::SetServiceNonce("kept");
    HttpStub server(c.answer);
    auto client = ClientOf(server);
    auto registered = client.Register();
    ASSERT_FALSE(registered) << c.name;
    EXPECT_EQ(registered.error().kind, c.registration) << c.name << ": " << registered.error().message;
    auto beat = client.Heartbeat();
    // A beat that succeeds may take the new nonce, so this row leaves before the check for the
    // marker.
    if (c.heartbeat == ErrorKind::kUnspecified) {
      EXPECT_TRUE(beat) << c.name;
      continue;
    }
    ASSERT_FALSE(beat) << c.name;
    EXPECT_EQ(beat.error().kind, c.heartbeat) << c.name;
    if (!c.heartbeat_text.empty()) {
      EXPECT_EQ(beat.error().message, c.heartbeat_text) << c.name;
    }
    EXPECT_EQ(config::ServiceNonce(), "kept") << c.name;
  }
  // Nobody listening.
  std::string url;
  {
    // The stub lives only inside this block; its address is kept to call a port that no longer
    // answers.
    HttpStub gone;
    url = gone.url();
  }
  DashboardClient client({.connection_string = url, .secret = "ns", .hostname = "gw-1"});
  EXPECT_EQ(client.Register().error().kind, ErrorKind::kUnavailable);
  EXPECT_EQ(client.Heartbeat().error().message, "dashboard is down? Heartbeat is failing");
}

TEST_F(DashboardClientTest, ReportsOnlyQuotaTriggers) {
  server_.On("POST", "/system/key/quota_trigger", {.body = Answer("{}", "t1")});
  config::SetNodeID("node-9");
  auto client = ClientOf(server_);
  // This record has no quota message. It must be refused before anything is sent, which the empty
  // request list below confirms.
  auto other = client.NotifyTriggerExceeded({{"Key", "****abcd"}, {"Origin", "1.2.3.4"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "event type is currently not supported as a notification to the dashboard");
  EXPECT_TRUE(server_.Requests().empty());

  ASSERT_TRUE(client.NotifyTriggerExceeded({{"message", "Key Quota Limit Exceeded"},
                                            {"org_id", "o1"},
                                            {"key", "****abcd"},
                                            {"trigger_limit", 80},
                                            {"usage_percentage", 85}}));
  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].Header("x-orv-nodeid"), "node-9");
  // Unlike a registration, the report names the node by its id alone.
  EXPECT_FALSE(sent[0].HasHeader("x-orv-hostname"));
  auto body = record::ParseJsonOrThrow(sent[0].body);
  EXPECT_EQ(body["org_id"], "o1");
  EXPECT_EQ(body["trigger_limit"], 80);
  EXPECT_EQ(body["usage_percentage"], 85);
  EXPECT_TRUE(body.contains("OriginatingRequest"));
  // A report's answer moves the nonce chain on too, just as a heartbeat's does.
  EXPECT_EQ(config::ServiceNonce(), "t1");
}

class DashboardLinkTest : public DashboardClientTest {
 protected:
  config::Config Conf() const {
    config::Config conf;
    conf.UseDBAppConfigs = true;
    conf.NodeSecret = "ns";
    conf.DBAppConfOptions.ConnectionString = server_.url();
    return conf;
  }
  // Short waits replace the defaults of seconds. The reload callback holds the fixture, so a link
  // must end before it does; the tests keep theirs in local variables.
  Result<std::shared_ptr<DashboardLink>> Start(const config::Config& conf) {
    return DashboardLink::Start(conf, [this] { ++reloads_; }, "gw-1",
                                {.retry = std::chrono::milliseconds(20),
                                 .beat = std::chrono::milliseconds(20),
                                 .pause = std::chrono::milliseconds(20),
                                 .zeroconf = std::chrono::milliseconds(20)});
  }
  // Atomic because the link's thread counts up while the test reads.
  std::atomic<int> reloads_{0};
};

TEST_F(DashboardLinkTest, ConfigurationsThatCannotConnect) {
  auto conf = Conf();
  conf.NodeSecret.clear();
  auto no_secret = Start(conf);
  ASSERT_FALSE(no_secret);
  EXPECT_EQ(no_secret.error().message, "Node secret is not set, required for dashboard connection");
  // Starting from a fresh configuration brings the secret back, so only the connection string can
  // be at fault. Zeroconf has to be disabled as well, or the link would wait for a string instead
  // of failing.
  conf = Conf();
  conf.DBAppConfOptions.ConnectionString.clear();
  conf.DisableDashboardZeroConf = true;
  auto no_server = Start(conf);
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().message, "Connection string is empty, failing.");
}

// Retries until the server gives a node id, loads, beats; a refused heartbeat registers again,
// a re-login de-registers, registers and reloads; Stop de-registers.
TEST_F(DashboardLinkTest, RegistersBeatsAndLogsInAgain) {
  // Capturing begins before the link starts, so that lines of its first attempts are counted.
  test_support::LogCapture log;
  server_.On("GET", "/register/node", {.body = Answer("{}", "none")});
  server_.On("GET", "/register/ping", {.body = Answer("{}", "p")});
  server_.On("DELETE", "/system/node", {.body = Answer("{}", "d")});
  auto link = Start(Conf());
  ASSERT_TRUE(link) << link.error().message;
  // The first hit is Start's own attempt, so a second one proves that the thread retries.
  WaitUntil([&] { return server_.Hits("/register/node") >= 2; });
  EXPECT_EQ(reloads_, 0);
  EXPECT_GE(log.Count("Failed to register node, retrying in 5s"), 1);
  server_.On("GET", "/register/node", {.body = Answer(R"({"NodeID": "node-1"})", "r")});
  // The thread asks for the first load before it beats, so once beats arrive the reload count is
  // settled.
  WaitUntil([&] { return server_.Hits("/register/ping") >= 2; });
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(config::NodeID(), "node-1");

  // Counted before beats are refused, so that the wait below can end only with a new registration.
  int registrations = server_.Hits("/register/node");
  server_.On("GET", "/register/ping", {.status = 403, .body = "{}"});
  WaitUntil([&] { return server_.Hits("/register/node") > registrations; });
  // Accepted again before the next step, or each further beat would set off another registration.
  server_.On("GET", "/register/ping", {.body = Answer("{}", "p")});
  // A refused beat registers again without de-registering first.
  EXPECT_EQ(server_.Hits("/system/node"), 0);

  (*link)->RequestReLogin();
  // The reload is the last step of a re-login, so by then its DELETE has been sent. The
  // registration after the refused beat added no reload, hence 2 and not 3.
  WaitUntil([&] { return reloads_ == 2; });
  EXPECT_EQ(server_.Hits("/system/node"), 1);
  EXPECT_EQ(log.Count("Recovering configurations, reloading..."), 1);
  (*link)->Stop();
  // One DELETE from the re-login and one from Stop.
  EXPECT_EQ(server_.Hits("/system/node"), 2);
  EXPECT_EQ(log.Count("Stopped Heartbeat"), 1);
}

// A node that is not registered has nothing to de-register, and stops while it retries.
TEST_F(DashboardLinkTest, StopsWhileTheServerIsDown) {
  server_.SetResponse({.status = 503, .body = "down"});
  auto link = Start(Conf());
  // A server that is down is no error of Start: the link exists and goes on trying.
  ASSERT_TRUE(link);
  WaitUntil([&] { return server_.Hits("/register/node") >= 1; });
  (*link)->Stop();
  EXPECT_EQ(server_.Hits("/system/node"), 0);
  EXPECT_EQ(reloads_, 0);
}

}  // namespace
}  // namespace orv::gatewaylib::node
