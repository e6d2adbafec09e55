#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/http/server/server.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

using testing::BodyOf;
using testing::HeaderOf;
using testing::RawSocket;
using testing::Running;
using testing::StatusOf;
using namespace std::chrono_literals;

ServerOptions Inline() {
  ServerOptions options;
  options.io_threads = 1;
  options.serve_inline = [](const Request&) { return true; };
  return options;
}

// "/later/N" is answered N ms after the handler returned, from a thread of its own; anything
// else at once.
void LaterOrNow(Request& request, Response& response) {
  if (request.path.starts_with("/later/")) {
    const int wait = std::stoi(request.path.substr(7));
    auto completion = response.AnswerLater();
    ASSERT_TRUE(completion);
    std::thread([completion, &response, wait, path = request.path] {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      response.Write("done " + path);
      completion->Complete();
    }).detach();
    return;
  }
  response.Write("now " + request.path);
}

TEST(AnswerLater, PipelinedAnswersKeepTheirOrderOnAKeptAliveConnection) {
  for (const bool on_io_thread : {true, false}) {
    Running server(LaterOrNow, on_io_thread ? Inline() : ServerOptions{});
    RawSocket client(server.port());
    client.Send(
        "GET /later/150 HTTP/1.1\r\nHost: t\r\n\r\n"
        "GET /now HTTP/1.1\r\nHost: t\r\n\r\n"
        "GET /later/10 HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(BodyOf(client.ReadResponse()), "done /later/150");
    EXPECT_EQ(BodyOf(client.ReadResponse()), "now /now");
    EXPECT_EQ(BodyOf(client.ReadResponse()), "done /later/10");
    client.Send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(BodyOf(client.ReadResponse()), "now /again");
  }
}

// Answers completed on the connection's own loop (as a call to another server made there
// completes them) go out in order, also behind answers given at once.
TEST(AnswerLater, AnswersCompletedOnTheConnectionsLoopKeepTheirOrder) {
  Running server(
      [](Request& request, Response& response) {
        if (!request.path.starts_with("/loop/")) return response.Write("now " + request.path);
        auto completion = response.AnswerLater();
        boost::asio::post(*request.io_context, [completion, &response, path = request.path] {
          response.Write("loop " + path);
          completion->Complete();
        });
      },
      Inline());
  RawSocket client(server.port());
  client.Send(
      "GET /loop/a HTTP/1.1\r\nHost: t\r\n\r\n"
      "GET /now HTTP/1.1\r\nHost: t\r\n\r\n"
      "GET /loop/b HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "loop /loop/a");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "now /now");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "loop /loop/b");
  client.Send("GET /loop/c HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "loop /loop/c");
}

// A request sent while the one before still awaits its answer comes during the watch of the
// client: it waits its turn and is served after that answer, whether held whole or streamed.
TEST(AnswerLater, ARequestSentWhileAnAnswerIsAwaitedIsServedAfterIt) {
  for (const bool streamed : {false, true}) {
    Running server(
        [streamed](Request& request, Response& response) {
          if (request.path != "/later") return response.Write("now " + request.path);
          auto completion = response.AnswerLater();
          std::thread([completion, &response, streamed, loop = request.io_context] {
            std::this_thread::sleep_for(100ms);
            boost::asio::post(*loop, [completion, &response, streamed] {
              if (streamed) {
                response.StartStream(
                    [](std::shared_ptr<StreamWriter> writer) {
                      writer->Write("streamed");
                      writer->Close();
                    },
                    {8, true});
              } else {
                response.Write("whole");
              }
              completion->Complete();
            });
          }).detach();
        },
        Inline());
    RawSocket client(server.port());
    client.Send("GET /later HTTP/1.1\r\nHost: t\r\n\r\n");
    std::this_thread::sleep_for(30ms);
    client.Send("GET /next HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(BodyOf(client.ReadResponse()), streamed ? "streamed" : "whole");
    EXPECT_EQ(BodyOf(client.ReadResponse()), "now /next");
  }
}

// A stream begun by code that completes its answer on the connection's loop while it holds
// its own lock, which the stream's start takes too (as a proxy's relay does): the start runs
// after Complete has returned, never from within it.
TEST(AnswerLater, AStreamCompletedOnItsLoopStartsAfterCompleteReturns) {
  std::atomic<bool> started_within_complete{false};
  Running server(
      [&](Request& request, Response& response) {
        auto completion = response.AnswerLater();
        boost::asio::post(*request.io_context, [&, completion] {
          auto mu = std::make_shared<std::mutex>();
          std::lock_guard lock(*mu);
          response.StartStream(
              [&, mu](std::shared_ptr<StreamWriter> writer) {
                std::unique_lock held(*mu, std::try_to_lock);
                if (!held.owns_lock()) started_within_complete = true;
                writer->Write("streamed");
                writer->Close();
              },
              {8, true});
          completion->Complete();
        });
      },
      Inline());
  RawSocket client(server.port());
  client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "streamed");
  EXPECT_FALSE(started_within_complete.load());
}

// Thousands of requests pipelined in one go, each answered at once on the I/O thread: the
// answers all come, in order, and the server survives (each answer's next read must not serve
// the next request from within the one before).
TEST(AnswerLater, ALongPipelineAnsweredAtOnceIsServedWhole) {
  constexpr int kRequests = 20000;
  Running server([](Request&, Response& response) { response.Write("n"); }, Inline());
  RawSocket client(server.port());
  std::string all;
  for (int i = 0; i < kRequests; ++i) all += "GET /p HTTP/1.1\r\nHost: t\r\n\r\n";
  std::thread sender([&] { client.Send(all); });
  int answers = 0;
  std::size_t scanned = 0;
  const std::string got = client.ReadUntil(
      [&](const std::string& bytes) {
        for (auto at = bytes.find("HTTP/1.1 200", scanned); at != std::string::npos;
             at = bytes.find("HTTP/1.1 200", at + 1)) {
          ++answers;
          scanned = at + 1;
        }
        return answers == kRequests;
      },
      30s);
  ::shutdown(client.fd(), SHUT_RDWR);  // a sender stuck on a server that stopped reading ends
  sender.join();
  EXPECT_EQ(answers, kRequests);
  RawSocket next(server.port());
  next.Send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(next.ReadResponse()), "n");
}

// A client asks for /wait and leaves once the handler has handed out the answer's completion,
// which knew nothing of the leaving until then.
std::shared_ptr<AnswerCompletion> CompletionOfALeavingClient(
    Running& server, std::promise<std::shared_ptr<AnswerCompletion>>& handed) {
  RawSocket client(server.port());
  client.Send("GET /wait HTTP/1.1\r\nHost: t\r\n\r\n");
  auto completion = handed.get_future().get();
  EXPECT_FALSE(completion->ClientGone());
  return completion;
}

TEST(AnswerLater, AClientThatLeavesIsNoticed) {
  std::promise<std::shared_ptr<AnswerCompletion>> handed;
  std::promise<std::thread::id> noticed;
  Running server(
      [&](Request& request, Response& response) {
        if (request.path != "/wait") return response.Write("now");
        auto completion = response.AnswerLater();
        completion->OnClientGone([&] { noticed.set_value(std::this_thread::get_id()); });
        handed.set_value(completion);
      },
      Inline());
  std::shared_ptr<AnswerCompletion> completion = CompletionOfALeavingClient(server, handed);
  auto gone = noticed.get_future();
  ASSERT_EQ(gone.wait_for(5s), std::future_status::ready) << "the client's end went unseen";
  EXPECT_TRUE(completion->ClientGone());
  // A callback added afterwards runs at once; completing then sends nothing anywhere.
  bool late_callback = false;
  completion->OnClientGone([&] { late_callback = true; });
  EXPECT_TRUE(late_callback);
  completion->Complete();
  // The server goes on serving others.
  RawSocket next(server.port());
  next.Send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(next.ReadResponse()), "now");
}

// Listeners are told after one another, in the order they came, and only while they live; one
// that comes after the client left is told at once.
TEST(AnswerLater, ListenersOfAClientThatLeavesAreToldWhileTheyLive) {
  struct Listener : ClientGoneListener {
    explicit Listener(std::atomic<int>& told) : told(told) {}
    void OnClientLeft() override { ++told; }
    std::atomic<int>& told;
  };
  std::atomic<int> kept_told{0}, dropped_told{0}, late_told{0};
  auto kept = std::make_shared<Listener>(kept_told);
  std::promise<std::shared_ptr<AnswerCompletion>> handed;
  std::promise<void> last_told;
  Running server(
      [&](Request&, Response& response) {
        auto completion = response.AnswerLater();
        completion->OnClientGone(std::weak_ptr<ClientGoneListener>(kept));
        auto dropped = std::make_shared<Listener>(dropped_told);
        completion->OnClientGone(std::weak_ptr<ClientGoneListener>(dropped));
        completion->OnClientGone([&] { last_told.set_value(); });
        handed.set_value(completion);
      },
      Inline());
  std::shared_ptr<AnswerCompletion> completion = CompletionOfALeavingClient(server, handed);
  ASSERT_EQ(last_told.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(kept_told, 1);
  EXPECT_EQ(dropped_told, 0);
  auto late = std::make_shared<Listener>(late_told);
  completion->OnClientGone(std::weak_ptr<ClientGoneListener>(late));
  EXPECT_EQ(late_told, 1);
  completion->Complete();
  completion.reset();
}

// A client whose end of the connection comes right behind its request, in the same read or
// the next, is noticed all the same.
TEST(AnswerLater, AClientThatLeftWithItsRequestIsNoticed) {
  for (int round = 0; round < 20; ++round) {
    std::promise<void> noticed;
    std::shared_ptr<AnswerCompletion> held;  // an answer let go would be sent (500) at once
    Running server(
        [&](Request&, Response& response) {
          held = response.AnswerLater();
          held->OnClientGone([&] { noticed.set_value(); });
        },
        Inline());
    RawSocket client(server.port());
    client.Send("GET /wait HTTP/1.1\r\nHost: t\r\n\r\n");
    ::shutdown(client.fd(), SHUT_WR);
    ASSERT_EQ(noticed.get_future().wait_for(5s), std::future_status::ready)
        << "the client's end went unseen, round " << round;
    held->Complete();
    held.reset();  // the completion holds the connection: it goes before the server does
  }
}

TEST(AnswerLater, WorkHandedToAWorkerCompletesTheAnswer) {
  std::atomic<bool> ran_elsewhere{false};
  Running server(
      [&](Request& request, Response& response) {
        auto completion = response.AnswerLater();
        const auto io_thread = std::this_thread::get_id();
        const bool queued = completion->RunOnWorker([&, completion, io_thread] {
          ran_elsewhere = std::this_thread::get_id() != io_thread;
          response.Header().Set("X-Path", request.path);
          response.WriteHeader(202);
          response.Write("from a worker");
          completion->Complete();
        });
        ASSERT_TRUE(queued);
      },
      Inline());
  RawSocket client(server.port());
  client.Send("GET /hop HTTP/1.1\r\nHost: t\r\n\r\n");
  const std::string answer = client.ReadResponse();
  EXPECT_EQ(StatusOf(answer), 202);
  EXPECT_EQ(HeaderOf(answer, "X-Path"), "/hop");
  EXPECT_EQ(BodyOf(answer), "from a worker");
  EXPECT_TRUE(ran_elsewhere);
}

// Work handed to a worker may itself answer later (a call to another server): it takes the
// answer over, and the one that handed it on sees so and leaves the completing to it.
TEST(AnswerLater, ASecondCallerTakesTheAnswerOver) {
  Running server(
      [](Request&, Response& response) {
        auto completion = response.AnswerLater();
        const int claims = response.AnswerLaterCalls();
        ASSERT_TRUE(completion->RunOnWorker([&response, completion, claims] {
          auto again = response.AnswerLater();
          EXPECT_EQ(again, completion);
          std::thread([again, &response] {
            std::this_thread::sleep_for(50ms);
            response.Write("from the second caller");
            again->Complete();
          }).detach();
          if (response.AnswerLaterCalls() == claims) completion->Complete();
        }));
      },
      Inline());
  RawSocket client(server.port());
  client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "from the second caller");
}

TEST(AnswerLater, ACompletionLetGoWithoutCompleteAnswers500) {
  Running server(
      [](Request&, Response& response) {
        auto completion = response.AnswerLater();
        response.Write("half written");
        std::thread([completion]() mutable { completion.reset(); }).detach();
      },
      Inline());
  RawSocket client(server.port());
  client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  const std::string answer = client.ReadResponse();
  EXPECT_EQ(StatusOf(answer), 500);
  EXPECT_EQ(BodyOf(answer), "Internal Server Error");
}

TEST(AnswerLater, AStreamBegunLaterWaitsForItsReaderWhenAsked) {
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr std::size_t kPieces = 160;  // 10 MiB
  constexpr std::size_t kMostQueued = 256 * 1024;
  std::atomic<std::size_t> most_queued{0};
  Running server(
      [&](Request&, Response& response) {
        auto completion = response.AnswerLater();
        response.StartStream([&](std::shared_ptr<StreamWriter> writer) {
          // Writes a piece whenever the queue is short, and waits for it to drain otherwise.
          auto pump = std::make_shared<std::function<void(std::size_t)>>();
          *pump = [&, writer, pump](std::size_t written) {
            while (written < kPieces && writer->Queued() < kMostQueued) {
              writer->Write(std::string(kPiece, 'a'));
              ++written;
              most_queued = std::max(most_queued.load(), writer->Queued());
            }
            if (written == kPieces) {
              writer->Close();
              *pump = nullptr;
              return;
            }
            writer->OnDrained([pump, written] {
              if (*pump) (*pump)(written);
            });
          };
          (*pump)(0);
        });
        completion->Complete();
      },
      Inline());
  RawSocket client(server.port(), 64 * 1024);
  client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  const std::string all = client.ReadUntil(
      [](const std::string& got) { return got.ends_with("\r\n0\r\n\r\n"); }, 20s);
  ASSERT_TRUE(all.ends_with("\r\n0\r\n\r\n"));
  EXPECT_EQ(HeaderOf(all, "Transfer-Encoding"), "chunked");
  EXPECT_GT(all.size(), kPiece * kPieces);
  EXPECT_LE(most_queued.load(), kMostQueued + kPiece);
}

TEST(StreamedAnswers, KeptAliveStreamsLeaveTheConnectionToTheNextRequest) {
  struct Case {
    std::string name;
    std::string method;
    StreamOptions framing;
    std::vector<std::string> pieces;
    bool connection_goes_on;
    std::string expect;  // the answer as received, from its status line's end
  };
  const std::vector<Case> cases = {
      {"length", "GET", {5, true}, {"he", "llo"}, true, "Content-Length: 5|hello"},
      {"chunked", "GET", {std::nullopt, true}, {"he", "llo"}, true,
       "Transfer-Encoding: chunked|2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"},
      {"HEAD gets the head alone", "HEAD", {5, true}, {"hello"}, true, "Content-Length: 5|"},
      {"short of its length", "GET", {10, true}, {"abc"}, false, "Content-Length: 10|abc"},
      {"past its length", "GET", {2, true}, {"abc"}, false, "Content-Length: 2|ab"},
      {"not kept alive", "GET", {std::nullopt, false}, {"x"}, false,
       "Transfer-Encoding: chunked|1\r\nx\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Running server(
        [&](Request& request, Response& response) {
          if (request.path == "/next") return response.Write("next");
          auto completion = response.AnswerLater();
          response.StartStream(
              [&](std::shared_ptr<StreamWriter> writer) {
                for (const auto& piece : c.pieces) writer->Write(piece);
                writer->Close();
              },
              c.framing);
          completion->Complete();
        },
        Inline());
    RawSocket client(server.port());
    client.Send(c.method + " /stream HTTP/1.1\r\nHost: t\r\n\r\n");
    const std::string head_end = "\r\n\r\n";
    const std::string got = client.ReadUntil(
        [&](const std::string& bytes) {
          const auto end = bytes.find(head_end);
          if (end == std::string::npos) return false;
          const std::string body = bytes.substr(end + 4);
          return c.expect.ends_with("|" + body) || body.ends_with("0\r\n\r\n");
        },
        2s);
    const auto end = got.find(head_end);
    ASSERT_NE(end, std::string::npos) << c.name;
    const std::string field = c.expect.substr(0, c.expect.find('|'));
    EXPECT_NE(got.substr(0, end + 2).find(field + "\r\n"), std::string::npos) << c.name << got;
    EXPECT_EQ(got.substr(end + 4), c.expect.substr(c.expect.find('|') + 1)) << c.name;
    if (c.connection_goes_on) {
      client.Send("GET /next HTTP/1.1\r\nHost: t\r\n\r\n");
      EXPECT_EQ(BodyOf(client.ReadResponse()), "next") << c.name;
    } else {
      EXPECT_TRUE(client.WaitClosed(5s)) << c.name;
    }
  }
}

}  // namespace
}  // namespace orv::platform::http
