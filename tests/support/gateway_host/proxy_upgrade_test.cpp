// Protocol switches through the proxy: websockets pumped both ways between the client and the
// upstream until either side closes; switches refused or turned off.
#include <gtest/gtest.h>

#include <strings.h>

#include <thread>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/gateway_host/websocket_peer.hpp"

namespace orv::test_support {
namespace {

using platform::http::testing::HeaderOf;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;

bool WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(GatewayHost, WebsocketsArePumpedBothWaysUntilEitherSideCloses) {
  PatchConf({{"http_server_options", {{"enable_websockets", true}}}});
  WriteApi("ws.json", "ws", "/ws/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  // Each way of asking for the switch; each ends from another side.
  for (std::string connection : {"Upgrade", "keep-alive, Upgrade", "upgrade"}) {
    SCOPED_TRACE(connection);
    const int closes = upstream_.websocket_closes();
    auto peer = std::make_unique<WebSocketPeer>(host.port());
    std::string head = peer->Handshake("/ws/chat", connection);
    ASSERT_EQ(StatusOf(head), 101) << head;
    EXPECT_EQ(HeaderOf(head, "Sec-WebSocket-Accept"), WebSocketPeer::kAccept);
    EXPECT_EQ(HeaderOf(head, "Upgrade"), "websocket") << head;
    EXPECT_TRUE(strcasecmp(HeaderOf(head, "Connection").c_str(), "upgrade") == 0) << head;
    auto hello = peer->NextFrame();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->payload, "hello");
    for (const std::string& message : {std::string("ping"), std::string(300, 'm'), std::string("pong")}) {
      peer->SendFrame(WebSocketPeer::kText, message);
      auto echo = peer->NextFrame();
      ASSERT_TRUE(echo) << message.size();
      EXPECT_EQ(echo->opcode, WebSocketPeer::kText);
      EXPECT_EQ(echo->payload, "echo:" + message);
    }

    if (connection == "Upgrade") {
      // The client closes the websocket: the upstream answers and both connections end.
      peer->SendFrame(WebSocketPeer::kClose, "\x03\xe8");
      auto answer = peer->NextFrame();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->opcode, WebSocketPeer::kClose);
      EXPECT_TRUE(peer->WaitClosed());
    } else if (connection == "keep-alive, Upgrade") {
      // The upstream closes: its close reaches the client, whose answer ends both.
      peer->SendFrame(WebSocketPeer::kText, "bye");
      auto close = peer->NextFrame();
      ASSERT_TRUE(close);
      EXPECT_EQ(close->opcode, WebSocketPeer::kClose);
      peer->SendFrame(WebSocketPeer::kClose, "\x03\xe8");
      EXPECT_TRUE(peer->WaitClosed());
    } else {
      // The client's connection drops without a word: the upstream's ends too.
      peer.reset();
    }
    EXPECT_TRUE(WaitFor([&] { return upstream_.websocket_closes() == closes + 1; }))
        << "the upstream's websocket was left open";
  }
}

TEST_F(GatewayHost, SwitchesTurnedOffOrRefusedAreOrdinaryAnswers) {
  WriteApi("ws.json", "ws", "/ws/");
  {
    // Switches off: the handshake goes upstream as an ordinary request, without its
    // connection-level headers.
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    WebSocketPeer peer(host.port());
    EXPECT_EQ(StatusOf(peer.Handshake("/ws/chat")), 200);
    RawSocket plain(host.port());
    plain.Send("GET /ws/chat HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string answer = plain.ReadResponse(std::chrono::seconds(10));
    ASSERT_EQ(StatusOf(answer), 200) << answer;
    auto seen = record::ParseJsonOrThrow(answer.substr(answer.find("\r\n\r\n") + 4));
    EXPECT_EQ(seen["upgrade"], "");
    EXPECT_EQ(seen["connection"], "");
  }
  PatchConf({{"http_server_options", {{"enable_websockets", true}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The upstream refuses a handshake without a key with an ordinary answer: not passed on.
  RawSocket refused(host.port());
  refused.Send("GET /ws/chat HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n");
  std::string answer = refused.ReadResponse(std::chrono::seconds(10));
  EXPECT_EQ(StatusOf(answer), 500) << answer;
  EXPECT_NE(answer.find("internal error: 101 switching protocols response with non-writable body"),
            std::string::npos)
      << answer;
  // An event stream is an ordinary streamed answer, switches on or off.
  auto events = Get(host.url() + "/ws/x?events=2", {{"Accept", "text/event-stream"}});
  EXPECT_EQ(events.status, 200);
  EXPECT_EQ(events.body, "data: 0\n\ndata: 1\n\n");
  EXPECT_EQ(Get(host.url() + "/ws/x").status, 200) << "the node still serves";
}

}  // namespace
}  // namespace orv::test_support
