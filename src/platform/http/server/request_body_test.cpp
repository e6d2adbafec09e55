/*
 * Exercises how an HTTP server hands request bodies to its handlers, by writing raw requests to a
 * live server over a socket and checking the status, headers and body that come back. The shared
 * fixture's handler reports in its answer how the body reached it, whole or streamed, with its
 * size and first bytes, so most checks need only the client's side. The last test starts a server
 * of its own and takes the outcome from a promise, since its client is gone before an answer could
 * be read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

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

// Frames the body as chunks of at most `piece` bytes, each led by its size in hex: 921600 bytes in
// pieces of 70000 give thirteen chunks marked 11170 and a last one marked 2d50. The closing
// zero-size chunk is left to the caller, who can put trailers after it or leave the body
// unfinished. `piece` must not be 0, or the loop never advances.
std::string Chunked(const std::string& body, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out;
}

// Handlers on workers read the body whole through the stream; "/ignore" reads nothing.
class StreamedBodies : public ::testing::Test {
 protected:
  StreamedBodies()
      : server_(
            [this](Request& request, Response& response) {
              ++handled_;
              if (request.path == "/ignore") return response.Write("ignored");
              // Even with streaming on for every request, a body can come without a stream,
              // already complete in `request.body`; the prefix of the answer tells the two apart.
              if (!request.body_stream) return response.Write("whole:" + request.body);
              auto body = ReadWholeBody(*request.body_stream);
              if (!body) {
                // A read error that carries a code sets the status with it; code 0 becomes 500.
                response.WriteHeader(body.error().code != 0 ? body.error().code : 500);
                return response.Write(body.error().message);
              }
              // Trailers follow the last chunk on the wire, so they are looked at only after the
              // whole body has been read.
              response.Header().Set("X-Trailer",
                                    request.body_stream->Trailers().Get("X-Checksum"));
              // No trailer joins the head; none that carries credentials is kept.
              if (request.headers.Has("X-Checksum") ||
                  request.body_stream->Trailers().Has("Authorization")) {
                // Turns a misplaced or forbidden trailer into a status the client's check for 200
                // catches.
                response.WriteHeader(500);
              }
              response.Write("streamed:" + std::to_string(body->size()) + ":" +
                             body->substr(0, 8));
            },
            Options()) {}

  static ServerOptions Options() {
    ServerOptions options;
    // 1048576 bytes: the 921600-byte bodies below fit, the 1126400-byte one does not.
    options.max_body_bytes = 1 << 20;
    options.stream_body = [](const Request&) { return true; };
    return options;
  }

  // Declared before the server so that it is there before the first handler runs and outlives the
  // server's destruction.
  std::atomic<int> handled_{0};
  Running server_;
};

TEST_F(StreamedBodies, BodiesArriveWhateverTheirFraming) {
  const std::string big(900 * 1024, 'b');
  struct Case {
    std::string name;
    std::string request;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"small, with the head", "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello",
       "whole:hello"},
      // Its trailers stay trailers (those that may not be one dropped): it streams, ended.
      {"small and chunked with trailers, with the head",
       "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
       "X-Checksum: c0\r\nAuthorization: Bearer smuggled\r\n\r\n",
       "streamed:3:abc"},
      {"large, by length",
       "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
           big,
       "streamed:921600:bbbbbbbb"},
      {"large, chunked with a trailer",
       "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(big, 70000) +
           "0\r\nX-Checksum: c1\r\n\r\n",
       "streamed:921600:bbbbbbbb"},
  };
  RawSocket client(server_.port());
  for (const auto& c : cases) {
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    const std::string answer = client.ReadResponse(10s);
    EXPECT_EQ(StatusOf(answer), 200) << c.name;
    EXPECT_EQ(BodyOf(answer), c.body) << c.name;
  }
  // The chunked one's trailer reached the handler; the connection stayed alive throughout.
  client.Send("POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
              Chunked(big, 70000) + "0\r\nX-Checksum: c2\r\n\r\n");
  EXPECT_EQ(HeaderOf(client.ReadResponse(10s), "X-Trailer"), "c2");
}

TEST_F(StreamedBodies, TheHandlerAsksForTheBodyBeforeTheClientSendsIt) {
  RawSocket client(server_.port());
  client.Send(
      "POST /x HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 200000\r\n\r\n");
  // The interim answer is a head with no body, so reading stops at the blank line; none of the
  // 200000 bytes has been sent yet.
  const std::string go_on = client.ReadUntil(
      [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(StatusOf(go_on), 100);
  client.Send(std::string(200000, 'z'));
  EXPECT_EQ(BodyOf(client.ReadResponse()), "streamed:200000:zzzzzzzz");
}

TEST_F(StreamedBodies, BodiesPastTheLimitAre413) {
  // A length over the limit is refused before the handler runs.
  {
    RawSocket client(server_.port());
    client.Send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\n");
    EXPECT_EQ(StatusOf(client.ReadResponse()), 413);
    // Each test gets a fresh fixture, so the count starts at 0; it must be checked before the
    // second request, which does reach the handler.
    EXPECT_EQ(handled_, 0);
  }
  // A chunked body that grows past it is cut off while the handler reads it.
  RawSocket client(server_.port());
  // Ten chunks make 1000000 bytes, still within the limit; the eleventh crosses it. No closing
  // chunk is sent, so the refusal cannot depend on the body's end.
  client.Send("POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
              Chunked(std::string(1100 * 1024, 'c'), 100000));
  const std::string answer = client.ReadResponse(10s);
  EXPECT_EQ(StatusOf(answer), 413);
  EXPECT_EQ(BodyOf(answer), "request body larger than 1048576 bytes");
  EXPECT_EQ(HeaderOf(answer, "Connection"), "close");
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST_F(StreamedBodies, ABodyNobodyReadsIsDroppedAndTheConnectionClosed) {
  RawSocket client(server_.port());
  // Only 100000 of the 500000 declared bytes go out before the answer is read, so the answer
  // cannot have waited for the rest.
  client.Send("POST /ignore HTTP/1.1\r\nHost: t\r\nContent-Length: 500000\r\n\r\n" +
              std::string(100000, 'i'));
  const std::string answer = client.ReadResponse();
  EXPECT_EQ(BodyOf(answer), "ignored");
  EXPECT_EQ(HeaderOf(answer, "Connection"), "close");
  // The rest of the body is still taken (the send does not stall), then the connection ends.
  EXPECT_TRUE(client.Send(std::string(400000, 'i')));
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST_F(StreamedBodies, AClientThatLeavesMidBodyEndsTheRead) {
  // Outlives the server declared after it, whose handler refers to it. It can be set once only, so
  // this server must get a single request.
  std::promise<std::string> seen;
  Running server(
      [&](Request& request, Response& response) {
        auto body = ReadWholeBody(*request.body_stream);
        seen.set_value(body ? "whole" : body.error().message);
        response.Write("late");
      },
      Options());
  {
    // The inner scope ends the client with half of its declared 100000 bytes sent.
    RawSocket client(server.port());
    client.Send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n" +
                std::string(50000, 'h'));
  }
  auto told = seen.get_future();
  // Stops the test here if nothing was reported, as `get()` would otherwise wait without a limit.
  ASSERT_EQ(told.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(told.get(), "request body: the client closed the connection");
}

}  // namespace
}  // namespace orv::platform::http
