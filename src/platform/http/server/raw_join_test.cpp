/*
 * Sends 4 MiB through an upgraded connection and checks that the same bytes come back. A raw
 * socket asks the server to upgrade, the handler passes the request to a scripted upstream, and
 * Joiner turns the upstream's 101 into a protocol switch whose two ends PumpBothWays joins. The
 * upstream echoes what it gets. This runs once with the upstream client on the server's I/O loop
 * and once with it on a loop of its own, where calls must be posted across.
 */
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/client/raw_join.hpp"
#include "platform/http/server/server.hpp"
#include "platform/http/client/upstream_client.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/platform/scripted_upstream.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

using test_support::PeerConnection;
using test_support::ScriptedUpstream;
using testing::RawSocket;
using testing::Running;
using testing::StatusOf;

// The upstream client of the server's one I/O thread, made and dropped with its loop.
class LoopClient : public RequestPreparation {
 public:
  // Writes the client's address into the caller's pointer, which is how the handler finds the
  // client of its loop.
  LoopClient(boost::asio::io_context& context, UpstreamClient*& published) : client_(context) {
    published = &client_;
  }
  bool Prepare(Request&, HeldRequest&) override { return false; }

 private:
  UpstreamClient client_;
};

// An upstream client on a loop thread of its own.
struct OwnLoop {
  boost::asio::io_context io;
  // Keeps io.run() from returning while the client has nothing to do.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  UpstreamClient client{io};
  // Declared last, so the loop starts only when io, guard and client exist.
  std::thread thread{[this] { io.run(); }};
  ~OwnLoop() {
    // The guard still counts as work, so without stop the join would wait forever.
    io.stop();
    thread.join();
  }
};

// Turns the outcome of one upstream exchange into the server's answer. Each ending calls Complete
// once the response is filled in.
class Joiner : public UpstreamReceiver {
 public:
  Joiner(Response& response, std::shared_ptr<AnswerCompletion> completion,
         boost::asio::io_context* client_loop)
      : response_(response), completion_(std::move(completion)), client_loop_(client_loop) {}
  void OnHead(UpstreamHead head) override { response_.WriteHeader(head.status); }
  bool OnBody(std::string_view) override { return true; }
  void OnEnd(Headers) override { completion_->Complete(); }
  void OnError(UpstreamError) override {
    response_.WriteHeader(502);
    completion_->Complete();
  }
  void OnUpgraded(UpstreamHead head, UpstreamTunnel tunnel) override {
    response_.WriteHeader(head.status);
    // Captures the tunnel and the loop, not this, so the switch does not depend on the Joiner
    // still being alive.
    response_.SwitchProtocols([tunnel, loop = client_loop_](std::shared_ptr<RawConnection> client) {
      PumpBothWays(tunnel, std::move(client), *loop);
    });
    completion_->Complete();
  }

 private:
  Response& response_;
  std::shared_ptr<AnswerCompletion> completion_;
  boost::asio::io_context* client_loop_;
};

// Megabytes each way, the upstream's client on the client's loop or on another: every byte
// arrives, in order, although each side is read faster than the other writes.
TEST(PumpBothWays, CarriesEveryByteWhicheverLoopTheUpstreamIsOn) {
  ScriptedUpstream upstream([](PeerConnection& peer) {
    if (!peer.ReadRequest()) return;
    peer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n");
    for (std::string bytes = peer.ReadSome(); !bytes.empty(); bytes = peer.ReadSome()) {
      if (!peer.Write(bytes)) return;
    }
  });
  std::string sent(4 << 20, '\0');
  // The pattern repeats every 251 bytes, which divides no power of two, so a block misplaced by
  // 4096 bytes does not match.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);

  for (bool other_loop : {false, true}) {
    SCOPED_TRACE(other_loop ? "upstream on another loop" : "upstream on the client's loop");
    UpstreamClient* loop_client = nullptr;
    auto own = other_loop ? std::make_unique<OwnLoop>() : nullptr;
    ServerOptions options;
    // With a single I/O thread there is one loop, and so one client for loop_client to name.
    options.io_threads = 1;
    // Runs the handler on the I/O loop itself, which is why it may call loop_client directly.
    options.serve_inline = [](const Request&) { return true; };
    options.prepare = [&](boost::asio::io_context& context) {
      return std::make_unique<LoopClient>(context, loop_client);
    };
    Running server(
        [&](Request& request, Response& response) {
          UpstreamRequest out;
          out.host = "127.0.0.1";
          out.port = upstream.port();
          out.headers.Add("Connection", "Upgrade");
          out.headers.Add("Upgrade", "echo");
          auto joiner =
              std::make_shared<Joiner>(response, response.AnswerLater(), request.io_context);
          if (!own) return (void)loop_client->Send(std::move(out), joiner);
          // This client lives on another thread, so Send is posted to its loop; mutable allows out
          // to be moved from the capture.
          own->client.Post([client = &own->client, out = std::move(out), joiner]() mutable {
            client->Send(std::move(out), joiner);
          });
        },
        options);

    RawSocket user(server.port());
    user.Send("GET / HTTP/1.1\r\nHost: t\r\nConnection: Upgrade\r\nUpgrade: echo\r\n\r\n");
    // Written from a second thread while this one reads: the echo would otherwise fill the buffers
    // and block both sides. It does not wait for the 101 either.
    std::thread writer([&] { user.Send(sent); });
    std::string got = user.ReadUntil(
        [&](const std::string& b) {
          // Done when the head, its 4-byte blank line ending and as many bytes as were sent have
          // arrived.
          auto end = b.find("\r\n\r\n");
          return end != std::string::npos && b.size() >= end + 4 + sent.size();
        },
        std::chrono::seconds(60));
    writer.join();
    ASSERT_EQ(StatusOf(got), 101);
    std::string echoed = got.substr(got.find("\r\n\r\n") + 4);
    EXPECT_EQ(echoed.size(), sent.size());
    EXPECT_TRUE(echoed == sent) << "bytes lost or reordered";
    // The client's close ends the upstream's side too (its echo loop ends on end of stream).
    ::shutdown(user.fd(), SHUT_WR);
    EXPECT_TRUE(user.WaitClosed(std::chrono::seconds(10)));
  }
}

}  // namespace
}  // namespace orv::platform::http
