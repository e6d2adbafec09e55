/*
 * Checks a protocol switch end to end, with a raw client socket, a running server and a scripted
 * upstream. The server's handler sends the upgrade on through the loop's own upstream client and
 * returns; a Switcher finishes the answer later from the upstream's callbacks. A 101 becomes a
 * two-way pump between the connections, while a refusal or an error becomes an ordinary response.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "platform/http/server/server.hpp"
#include "platform/http/client/upstream_client.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/platform/scripted_upstream.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

using test_support::PeerConnection;
using test_support::ScriptedUpstream;
using testing::HeaderOf;
using testing::RawSocket;
using testing::Running;
using testing::StatusOf;
using namespace std::chrono_literals;

// The upstream client of the server's one I/O thread, made and dropped with its loop.
class ClientOfTheLoop : public RequestPreparation {
 public:
  // Writes the client's address to `published`, so that pointer is good only while this object
  // lives.
  explicit ClientOfTheLoop(boost::asio::io_context& context, UpstreamClient*& published)
      : client_(context) {
    published = &client_;
  }
  bool Prepare(Request&, HeldRequest&) override { return false; }

 private:
  UpstreamClient client_;
};

// Forwards the upgrade request upstream and, on its 101, joins the two connections.
class Switcher : public UpstreamReceiver {
 public:
  // The answer is filled in after the handler has returned, so the completion from AnswerLater()
  // is held here; OnEnd, OnError and OnUpgraded each call it last.
  Switcher(Response& response, std::shared_ptr<AnswerCompletion> completion)
      : response_(response), completion_(std::move(completion)) {}
  // Keeps the status of an upstream that did not switch, such as 400, but not its headers or body;
  // OnEnd then completes the answer.
  void OnHead(UpstreamHead head) override {
    response_.WriteHeader(head.status);
    response_.Write("upstream refused the switch");
  }
  bool OnBody(std::string_view) override { return true; }
  void OnEnd(Headers) override { completion_->Complete(); }
  void OnError(UpstreamError error) override {
    response_.WriteHeader(502);
    response_.Write(error.message);
    completion_->Complete();
  }
  void OnUpgraded(UpstreamHead head, UpstreamTunnel tunnel) override {
    // The client's 101 carries the upstream's own headers, so the `Upgrade: echo` checked below is
    // the one the upstream wrote.
    for (const auto& field : head.headers.All()) response_.Header().Add(field.name, field.value);
    response_.WriteHeader(head.status);
    response_.SwitchProtocols([tunnel](std::shared_ptr<RawConnection> client) {
      PumpBothWays(tunnel, std::move(client));
    });
    completion_->Complete();
  }

 private:
  Response& response_;
  std::shared_ptr<AnswerCompletion> completion_;
};

TEST(SwitchProtocols, ClientAndUpstreamArePumpedBothWaysUntilOneCloses) {
  ScriptedUpstream upstream([](PeerConnection& peer) {
    auto request = peer.ReadRequest();
    if (!request) return;
    if (request->Header("Upgrade") != "echo") {
      peer.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // The greeting goes out in the same write as the 101 head, so it can arrive together with the
    // head and must still reach the client.
    peer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n"
               "\r\nhello;");
    for (std::string bytes = peer.ReadSome(); !bytes.empty(); bytes = peer.ReadSome()) {
      if (bytes.find("bye") != std::string::npos) return;  // closes
      peer.Write("echo:" + bytes + ";");
    }
  });
  UpstreamClient* client = nullptr;
  ServerOptions options;
  // One loop means one client behind the pointer; serving inline keeps the handler on that loop's
  // thread when it calls Send.
  options.io_threads = 1;
  options.serve_inline = [](const Request&) { return true; };
  options.prepare = [&](boost::asio::io_context& context) {
    return std::make_unique<ClientOfTheLoop>(context, client);
  };
  Running server(
      [&](Request& request, Response& response) {
        UpstreamRequest out;
        out.host = "127.0.0.1";
        out.port = upstream.port();
        out.target = request.target;
        out.headers.Add("Connection", "Upgrade");
        out.headers.Add("Upgrade", std::string(request.headers.Get("Upgrade")));
        client->Send(std::move(out), std::make_shared<Switcher>(response, response.AnswerLater()));
      },
      options);

  RawSocket user(server.port());
  // Bytes sent right behind the request reach the upstream too.
  user.Send("GET /ws HTTP/1.1\r\nHost: t\r\nConnection: Upgrade\r\nUpgrade: echo\r\n\r\nearly");
  const std::string head = user.ReadUntil(
      [](const std::string& got) { return got.find("echo:early;") != std::string::npos; });
  EXPECT_EQ(StatusOf(head), 101);
  EXPECT_EQ(HeaderOf(head, "Upgrade"), "echo");
  EXPECT_NE(head.find("\r\n\r\nhello;"), std::string::npos) << head;
  EXPECT_NE(head.find("echo:early;"), std::string::npos) << head;
  // Sent only once the first echo is back: otherwise the upstream could read both at once and
  // answer `echo:earlyping;`.
  user.Send("ping");
  EXPECT_EQ(user.ReadUntil([](const std::string& got) { return got == "echo:ping;"; }),
            "echo:ping;");
  // The upstream's close ends the client's connection too.
  user.Send("bye");
  EXPECT_TRUE(user.WaitClosed(5s));

  // A refused switch is an ordinary answer.
  RawSocket other(server.port());
  other.Send("GET /ws HTTP/1.1\r\nHost: t\r\nConnection: Upgrade\r\nUpgrade: nothing\r\n\r\n");
  EXPECT_EQ(StatusOf(other.ReadResponse()), 400);
}

}  // namespace
}  // namespace orv::platform::http
