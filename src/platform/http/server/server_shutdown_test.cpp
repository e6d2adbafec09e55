#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/message/raw_connection.hpp"
#include "platform/http/server/server.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

using testing::BodyOf;
using testing::RawSocket;
using testing::Running;
using testing::StatusOf;
using namespace std::chrono_literals;

// A server stopped and destroyed while each of its connections waits on another step: one for
// its next request (a read), one on a client that takes none of its answer (a write), one for
// an answer still to come (a look at the client, whether it leaves). The answer's completion
// is let go after the stop, before the server's end, so that the step it queues is still
// waiting when the loop goes. Every connection ends, and nothing its steps held is touched
// once gone (the sanitizer run).
TEST(HttpServerShutdown, ConnectionsWaitingOnEachStepEndWithTheServer) {
  const auto large = std::make_shared<const std::string>(16u << 20, 'z');
  std::promise<std::shared_ptr<AnswerCompletion>> handed;
  ServerOptions options;
  options.io_threads = 1;  // one loop: a request answered there follows every step before it
  options.serve_inline = [](const Request&) { return true; };
  auto server = std::make_unique<Running>(
      [&](Request& request, Response& response) {
        if (request.path == "/later") {
          handed.set_value(response.AnswerLater());
        } else if (request.path == "/large") {
          response.WriteShared(large);
        } else {
          response.Write("now");
        }
      },
      options);
  RawSocket stalled(server->port(), 16 << 10);
  stalled.Send("GET /large HTTP/1.1\r\nHost: t\r\n\r\n");
  RawSocket waiting(server->port());
  waiting.Send("GET /later HTTP/1.1\r\nHost: t\r\n\r\n");
  std::shared_ptr<AnswerCompletion> completion = handed.get_future().get();
  // Answered after the two above have begun their write and their look; kept alive, it then
  // reads for its next request.
  RawSocket idle(server->port());
  idle.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_EQ(BodyOf(idle.ReadResponse()), "now");

  EXPECT_TRUE(server->Stop());
  completion.reset();
  server.reset();
  EXPECT_EQ(idle.ReadUntil([](const std::string&) { return false; }, 5s), "");
  EXPECT_TRUE(idle.closed());
  stalled.ReadUntil([](const std::string&) { return false; }, 10s);
  EXPECT_TRUE(stalled.closed());
  EXPECT_EQ(waiting.ReadUntil([](const std::string&) { return false; }, 5s), "");
  EXPECT_TRUE(waiting.closed());
}

// With several I/O threads, each accepting on the one listening port: once accepting stops, no
// thread takes a new connection (the port refuses them), those already open are still served,
// and the server ends when stopped.
TEST(HttpServerShutdown, StoppingAcceptingClosesThePortForEveryIoThread) {
  ServerOptions options;
  options.io_threads = 4;
  options.serve_inline = [](const Request&) { return true; };  // the handler runs on its loop
  auto server = Server::Listen("127.0.0.1", 0, options, std::nullopt);
  ASSERT_TRUE(server) << server.error().message;
  const int port = (*server)->Port();
  Status served;
  std::thread serving([&] {
    served = (*server)->Serve([](Request&, Response& response) { response.Write("served"); });
  });
  std::vector<std::unique_ptr<RawSocket>> open;
  for (int i = 0; i < 32; ++i) {
    open.push_back(std::make_unique<RawSocket>(port));
    ASSERT_TRUE(open.back()->ok());
  }
  for (auto& client : open) {
    client->Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(BodyOf(client->ReadResponse(30s)), "served");
  }

  (*server)->StopAccepting();
  // The closing is queued on each loop: a connection may still be taken until it has run.
  bool refused = false;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !refused && std::chrono::steady_clock::now() < until;) {
    RawSocket late(port);
    refused = !late.ok();
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused) << "a new connection was still taken on the port";
  for (auto& client : open) {
    client->Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(BodyOf(client->ReadResponse(30s)), "served");
  }
  (*server)->Stop();
  serving.join();
  EXPECT_TRUE(served) << served.error().message;
}

// Accepting stopped before the loops first ask for a connection, as when a connection taken
// at the very moment accepting stops asks for the next one: the loop finds its listener closed
// and asks for none. The server goes on serving nothing new and ends well when stopped.
TEST(HttpServerShutdown, AcceptingStoppedBeforeTheLoopsAskForAConnectionIsNoFailure) {
  ServerOptions options;
  options.io_threads = 3;
  auto server = Server::Listen("127.0.0.1", 0, options, std::nullopt);
  ASSERT_TRUE(server) << server.error().message;
  const int port = (*server)->Port();
  (*server)->StopAccepting();  // queued on each loop ahead of its first accept
  std::promise<Status> served;
  auto ended = served.get_future();
  std::thread serving([&] {
    served.set_value((*server)->Serve([](Request&, Response& response) { response.Write("x"); }));
  });
  EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout) << "the server ended on its own";
  RawSocket late(port);
  EXPECT_FALSE(late.ok()) << "a new connection was taken on the port";
  (*server)->Stop();
  serving.join();
  const Status status = ended.get();
  EXPECT_TRUE(status) << status.error().message;
}

// What a holder may still do with an answer's completion it keeps past its server's end: let
// it go, complete it, ask for a worker. The connection ends with its server all the same, the
// completion says so, and nothing of the server is touched (the sanitizer run) or kept.
TEST(HttpServerShutdown, ACompletionKeptPastItsServerTouchesNothingOfIt) {
  struct LateUse {
    const char* name;
    bool handler_on_io_thread;
    std::function<void(AnswerCompletion&)> use;
  };
  const LateUse uses[] = {
      {"let go", true, [](AnswerCompletion&) {}},
      {"completed", true, [](AnswerCompletion& completion) { completion.Complete(); }},
      {"completed, its handler run on a worker", false,
       [](AnswerCompletion& completion) { completion.Complete(); }},
      {"asked for a worker", false,
       [](AnswerCompletion& completion) {
         bool ran = false;
         EXPECT_FALSE(completion.RunOnWorker([&ran] { ran = true; }));
         EXPECT_FALSE(ran);
       }},
  };
  for (const LateUse& late : uses) {
    SCOPED_TRACE(late.name);
    std::promise<std::shared_ptr<AnswerCompletion>> handed;
    ServerOptions options;
    options.io_threads = 1;
    if (late.handler_on_io_thread) options.serve_inline = [](const Request&) { return true; };
    auto server = std::make_unique<Running>(
        [&](Request&, Response& response) {
          response.Write("late");
          handed.set_value(response.AnswerLater());
        },
        options);
    RawSocket client(server->port());
    client.Send("GET /later HTTP/1.1\r\nHost: t\r\n\r\n");
    std::shared_ptr<AnswerCompletion> completion = handed.get_future().get();
    server.reset();

    EXPECT_EQ(client.ReadUntil([](const std::string&) { return false; }, 5s), "");
    EXPECT_TRUE(client.closed());
    EXPECT_TRUE(completion->ClientGone());
    bool told = false;
    completion->OnClientGone([&told] { told = true; });
    EXPECT_TRUE(told);
    late.use(*completion);
    completion.reset();
  }
}

// A websocket accepted by an answer given later, completed once its server has gone: the
// connection ended with the server and the websocket never opens.
TEST(HttpServerShutdown, AWebsocketAcceptedLaterPastItsServerNeverOpens) {
  std::promise<std::shared_ptr<AnswerCompletion>> handed;
  std::atomic<bool> opened{false};
  auto server = std::make_unique<Running>([&](Request& request, Response& response) {
    WebSocketHandlers handlers;
    handlers.on_open = [&opened](std::shared_ptr<WebSocket>) { opened = true; };
    if (!response.AcceptWebSocket(request, std::move(handlers))) return response.WriteHeader(400);
    handed.set_value(response.AnswerLater());
  });
  RawSocket client(server->port());
  client.Send(
      "GET /ws HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::shared_ptr<AnswerCompletion> completion = handed.get_future().get();
  server.reset();

  EXPECT_EQ(client.ReadUntil([](const std::string&) { return false; }, 5s), "");
  EXPECT_TRUE(client.closed());
  completion->Complete();
  completion.reset();
  EXPECT_FALSE(opened);
}

// A streamed answer begun through a completion its holder keeps (which keeps the connection's
// session): once the server has gone, the stream's writer takes nothing more and says so.
TEST(HttpServerShutdown, AStreamKeptPastItsServerTakesNothingMore) {
  std::promise<std::shared_ptr<AnswerCompletion>> handed;
  std::promise<std::shared_ptr<StreamWriter>> started;
  ServerOptions options;
  options.io_threads = 1;
  auto server = std::make_unique<Running>(
      [&](Request&, Response& response) {
        response.StartStream(
            [&started](std::shared_ptr<StreamWriter> writer) { started.set_value(writer); });
        handed.set_value(response.AnswerLater());
      },
      options);
  RawSocket client(server->port());
  client.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n");
  std::shared_ptr<AnswerCompletion> completion = handed.get_future().get();
  completion->Complete();
  std::shared_ptr<StreamWriter> writer = started.get_future().get();
  ASSERT_TRUE(writer->Write("first"));
  const std::string before = client.ReadUntil(
      [](const std::string& bytes) { return bytes.find("first") != std::string::npos; });
  ASSERT_NE(before.find("first"), std::string::npos) << before;
  server.reset();

  EXPECT_EQ(client.ReadUntil([](const std::string&) { return false; }, 5s), "");
  EXPECT_TRUE(client.closed());
  EXPECT_TRUE(writer->Closed());
  EXPECT_FALSE(writer->Write("after"));
  bool drained = false;
  writer->OnDrained([&drained] { drained = true; });
  EXPECT_TRUE(drained);
  writer->Close();
  writer->Abort();
  writer.reset();
  completion.reset();
}

// A request body read through a completion's holder once the server has gone: the read is
// told at once that the request has ended.
TEST(HttpServerShutdown, ARequestBodyReadPastItsServerEndsAtOnce) {
  struct Handed {
    std::shared_ptr<RequestBody> body;
    std::shared_ptr<AnswerCompletion> completion;
  };
  std::promise<Handed> handed;
  ServerOptions options;
  options.io_threads = 1;
  options.stream_body = [](const Request&) { return true; };
  auto server = std::make_unique<Running>(
      [&](Request& request, Response& response) {
        handed.set_value({request.body_stream, response.AnswerLater()});
      },
      options);
  RawSocket client(server->port());
  client.Send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nhello");
  Handed held = handed.get_future().get();
  ASSERT_TRUE(held.body);
  server.reset();

  EXPECT_EQ(client.ReadUntil([](const std::string&) { return false; }, 5s), "");
  EXPECT_TRUE(client.closed());
  bool told = false;
  std::optional<Error> failed;
  held.body->Read([&](Result<std::string_view> piece) {
    told = true;
    if (!piece) failed = piece.error();
  });
  EXPECT_TRUE(told);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->kind, ErrorKind::kClosed);
}

// A connection switched to another protocol and kept by its taker past the server's end: it
// ends with the server, takes nothing more, and goes without touching the server's loop.
TEST(HttpServerShutdown, ASwitchedConnectionKeptPastItsServerEndsWithIt) {
  std::promise<std::shared_ptr<RawConnection>> taken;
  auto server = std::make_unique<Running>([&](Request&, Response& response) {
    response.Header().Add("Upgrade", "raw");
    response.Header().Add("Connection", "Upgrade");
    response.SwitchProtocols(
        [&taken](std::shared_ptr<RawConnection> raw) { taken.set_value(std::move(raw)); });
  });
  RawSocket client(server->port());
  client.Send("GET /raw HTTP/1.1\r\nHost: t\r\nConnection: Upgrade\r\nUpgrade: raw\r\n\r\n");
  EXPECT_EQ(StatusOf(client.ReadResponse()), 101);
  std::shared_ptr<RawConnection> raw = taken.get_future().get();
  server.reset();

  EXPECT_EQ(client.ReadUntil([](const std::string&) { return false; }, 5s), "");
  EXPECT_TRUE(client.closed());
  EXPECT_FALSE(raw->Write("after"));
  raw.reset();
}

}  // namespace
}  // namespace orv::platform::http
