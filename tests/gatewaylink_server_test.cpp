// The gateway link of the running dashboard, seen from outside: the heartbeat on the cluster
// channel, the web client's notice stream over a real socket, and a clean stop.
#include <gtest/gtest.h>

#include <thread>

#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/gatewaylink/webhook.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/dashboard/link_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/smtp_sink.hpp"
#include "tests/support/test_socket.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using namespace std::chrono_literals;
using dashboard::gatewaylink::testing::ChannelRecorder;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;
using test_support::DashboardFixture;

// Both tests compare what the dashboard sends out with what each receiver should see. The first
// publishes notices on a Redis channel and reads them back from an open HTTP stream, which must
// carry only those meant for the user's organisation. The second emits one key event and compares
// the copies that reach the gateways, the mail and the webhook. Delivery is asynchronous, so each
// listener must be in place before the message it is to catch, and results are waited for.
constexpr const char* kSecret = "gateway-link-admin-secret";

record::Json Json(const test_support::HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

// Waits until a captured log line contains `text`.
bool LogShows(const test_support::LogCapture& logs, std::string_view text) {
  // 2000 tries with 5 ms between them give the line about ten seconds to appear.
  for (int i = 0; i < 2000; ++i) {
    if (!logs.Matching(text).empty()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// An open notice stream: what has arrived so far, read on demand.
class NoticeStream {
 public:
  // Sends the request and returns without reading the answer, so the server may not have
  // registered the client yet when the constructor ends.
  NoticeStream(int port, const std::string& key) : socket_(port) {
    socket_.Send("GET /api/notifications HTTP/1.1\r\nHost: localhost\r\nAuthorization: " + key +
                 "\r\n\r\n");
  }
  // Reads until `text` has arrived (or 10 s); everything received so far.
  const std::string& ReadUntil(std::string_view text) {
    // The predicate sees only the bytes read by this call, so they are joined to the earlier ones;
    // a text split between two calls is still found.
    received_ += socket_.ReadUntil(
        [&](const std::string& b) { return (received_ + b).find(text) != std::string::npos; }, 10s);
    return received_;
  }

 private:
  // Closed when the stream object is destroyed, which is how the test hangs up on the server.
  RawSocket socket_;
  std::string received_;
};

// The type becomes the event name in the stream, and the organisation decides who receives the
// notice.
std::string Notice(std::string_view type, std::string_view message, std::string_view org) {
  return record::DumpJson(record::Json{{"Type", type},
                                       {"Message", message},
                                       {"OrgID", org},
                                       {"Payload", nullptr},
                                       {"Timestamp", "2026-12-14T21:00:00.5Z"}});
}

TEST(GatewayLinkServer, HeartbeatNoticeStreamAndStop) {
  // Declared before the server so that it captures from the start and is destroyed only after the
  // server has gone.
  test_support::LogCapture logs;
  DashboardFixture server({.edit = [](config::Config& c) {
    c.AdminSecret = kSecret;
    c.HostConfig.Hostname = "dash.example.test";
    c.NotifyOnChange = true;
  }});
  const test_support::Headers admin = {{"admin-auth", kSecret}};

  ChannelRecorder cluster(server.redis(), std::string(dashboard::gatewaylink::kClusterChannel));
  // The recorder subscribes after the server has started, so this takes whichever beat comes next,
  // not necessarily the first.
  auto beats = cluster.WaitFor(1);
  ASSERT_FALSE(beats.empty());
  auto beat = record::ParseJson(beats[0]);
  ASSERT_TRUE(beat) << beats[0];
  EXPECT_EQ((*beat)["command"], "NoticeDashboardZeroConf");
  EXPECT_EQ((*beat)["signature"], "");
  // The payload is a JSON text held in a string inside the outer JSON, so it needs a second parse.
  auto payload = record::ParseJson((*beat)["payload"].get<std::string>());
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["DashboardConfig"]["Hostname"], "dash.example.test");
  EXPECT_EQ((*payload)["DashboardConfig"]["UseTLS"], false);

  const std::string org =
      Json(server.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", admin))
          .value("Meta", "");
  ASSERT_EQ(org.size(), 24u);
  // Creating an organisation tells the gateways.
  EXPECT_TRUE(cluster.WaitForMessageWith(R"("command":"OrgAdded","payload":")" + org));
  auto made =
      server.Call("POST", "/admin/users/",
                  R"({"first_name":"Ann","last_name":"Lee","email_address":"ann@acme.test",)"
                  R"("org_id":")" +
                      org + R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})",
                  admin);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string key = Json(made).value("Message", "");

  {
    NoticeStream stream(server.port(), key);
    // Redis keeps no published message for later listeners, so anything sent before the client is
    // registered would be lost to it.
    ASSERT_TRUE(LogShows(logs, "Client added"));
    // This notice for another organisation and the broken message go out before the awaited one.
    // Once "API removed" has arrived, the absence of "elsewhere" shows filtering and not mere
    // delay.
    server.redis().Command(
        {"PUBLISH", "dashboard.ui.messages", Notice("info", "elsewhere", "other")});
    server.redis().Command({"PUBLISH", "dashboard.ui.messages", "not a notice"});
    server.redis().Command(
        {"PUBLISH", "dashboard.ui.messages", Notice("warning", "API removed", org)});
    const auto& seen = stream.ReadUntil("API removed");
    // The received text starts with the response head, so the status and the content type can be
    // checked in the same string as the events.
    EXPECT_EQ(StatusOf(seen), 200) << seen;
    EXPECT_NE(seen.find("Content-Type: text/event-stream"), std::string::npos) << seen;
    EXPECT_NE(seen.find("event: warning\ndata: {\"Type\":\"warning\",\"Message\":\"API removed\""),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("elsewhere"), std::string::npos);
    // The broken message is logged and skipped, and the stream goes on to deliver the notice
    // published after it.
    EXPECT_TRUE(LogShows(logs, "Error decoding message: not a notice"));

    // A notice naming no organisation reaches everyone; a user made through the admin API
    // is announced to its organisation.
    server.redis().Command({"PUBLISH", "dashboard.ui.messages", Notice("admin", "node up", "")});
    EXPECT_NE(stream.ReadUntil("node up").find("event: admin\n"), std::string::npos);
    // The creation is asserted first, so that a refused user is not mistaken for a notice that
    // never came.
    ASSERT_EQ(server
                  .Call("POST", "/admin/users/",
                        R"({"first_name":"Bo","last_name":"Ek","email_address":"bo@acme.test",)"
                        R"("org_id":")" +
                            org + R"(","active":true})",
                        admin)
                  .status,
              200);
    // The earlier info notice was filtered out, so the first info event on this stream is the one
    // about the new user.
    EXPECT_NE(stream.ReadUntil("event: info").find("event: info\n"), std::string::npos);
  }
  // The block's end destroyed the stream and closed its socket, which the server must notice by
  // itself.
  EXPECT_TRUE(LogShows(logs, "Client removed"));
}

TEST(GatewayLinkServer, KeyEventsMailAndCallTheOrganisationWithTheKeyMasked) {
  // The mail and webhook receivers are declared before the server, so they are destroyed after it
  // and outlive anything it still sends while stopping.
  test_support::SmtpSink smtp;
  test_support::HttpStub hook;
  const int smtp_port = smtp.port();
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    test_support::MailThroughSmtpSink(c, smtp_port, "dashboard@keys.test");
  }});
  // The key_event options travel with the new organisation and name both receivers, the webhook
  // under /keys and the mail address.
  const std::string org =
      Json(server.Call("POST", "/admin/organisations/",
                       R"({"owner_name":"Keys","event_options":{"key_event":{"webhook":")" +
                           hook.url() + R"(/keys","email":"keys@org.test","redis":true}}})",
                       {{"admin-auth", kSecret}}))
          .value("Meta", "");
  ASSERT_EQ(org.size(), 24u);
  // Subscribed before the event is emitted, since a published message reaches only those already
  // listening.
  ChannelRecorder keyspace(server.redis(), std::string(dashboard::gatewaylink::kKeySpaceChannel));

  // The 24-character organisation id followed by 32 more characters makes a key of 56.
  const std::string key = org + "0123456789abcdef0123456789abcdef";
  dashboard::services::Emitter().Emit(
      dashboard::gatewaylink::kKeyEvent,
      dashboard::gatewaylink::KeyEventArgs{.key = key, .orgID = org, .eventType = "update"});
  // Mail and webhook go out in the background, so both waits must end before the receivers are
  // inspected.
  dashboard::gatewaylink::WaitForEventMails();
  dashboard::gatewaylink::WaitForWebhooks();

  // The gateways get the key itself; the mail and the webhook show only its last five.
  auto messages = keyspace.Settled();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(key), std::string::npos);
  // For the 56-character key this is 51 asterisks followed by "bcdef".
  const std::string masked = std::string(key.size() - 5, '*') + key.substr(key.size() - 5);
  auto mail = smtp.WaitForMessage();
  EXPECT_EQ(mail.rcpt_tos, std::vector<std::string>{"keys@org.test"});
  EXPECT_NE(mail.data.find("Subject: Key Event: " + masked + " update"), std::string::npos)
      << mail.data;
  const std::string text = test_support::MimePart(mail.data, "text/plain");
  EXPECT_NE(text.find("Key: " + masked), std::string::npos) << text;
  EXPECT_NE(text.find("key_event.update"), std::string::npos) << text;
  // Searches the raw message, headers and all parts included, so the full key may not stand in the
  // subject either.
  EXPECT_EQ(mail.data.find(key), std::string::npos);
  auto calls = hook.Requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/keys");
  // The whole body is compared, so an added member or a changed order fails the test as surely as
  // an unmasked key.
  EXPECT_EQ(calls[0].body, R"({"event":"key_event.update","data":{"Key":")" + masked +
                               R"(","Org":")" + org + R"("}})");
}

}  // namespace
}  // namespace orv
