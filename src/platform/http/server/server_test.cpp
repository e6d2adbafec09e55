#include "platform/http/server/server.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/files/sealed_memory_file.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/platform/serving_threads.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

using testing::BodyOf;
using testing::HeaderOf;
using testing::RawSocket;
using testing::Running;
using testing::ServingThreads;
using testing::StatusOf;
using namespace std::chrono_literals;

std::string Get(int port, const std::string& target, const std::string& extra = "") {
  RawSocket s(port);
  s.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "Connection: close\r\n\r\n");
  return s.ReadUntil([](const std::string&) { return false; });
}

TEST(HttpServer, HandsTheRequestToTheHandlerAndSendsItsAnswer) {
  Running server([](Request& req, Response& res) {
    res.Header().Set("X-Seen", req.method + " " + req.path + " q=" + req.Query("q") +
                                   " h=" + std::string(req.headers.Get("x-custom")));
    res.WriteHeader(201);
    res.Write("<html><body>hi</body></html>");
  });
  std::string reply = Get(server.port(), "/a%20b/c?q=1+2&z", "X-Custom: v\r\n");
  EXPECT_EQ(StatusOf(reply), 201);
  EXPECT_EQ(HeaderOf(reply, "X-Seen"), "GET /a b/c q=1 2 h=v");
  // A body without a content type gets one guessed from its first bytes, and a date.
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(HeaderOf(reply, "Date").empty());
  EXPECT_EQ(BodyOf(reply), "<html><body>hi</body></html>");
}

// One I/O thread watches the port and spreads the connections it takes over every I/O thread:
// connections held open reach each one, and each is answered on the thread that serves it.
TEST(HttpServer, ConnectionsHeldOpenAreServedByEveryIoThread) {
  ServerOptions options;
  options.io_threads = 4;
  options.serve_inline = [](const Request&) { return true; };  // the handler runs on its loop
  ServingThreads serving;
  Running server(serving.Answer("served"), options);
  std::vector<std::unique_ptr<RawSocket>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(std::make_unique<RawSocket>(server.port()));
    open.back()->Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(BodyOf(open.back()->ReadResponse()), "served") << "connection " << i;
  }
  EXPECT_EQ(serving.Count(), options.io_threads);
}

TEST(HttpServer, KeepsConnectionsAliveAndReadsBodies) {
  Running server([](Request& req, Response& res) {
    res.Write(req.method + ":" + req.body + ":" + req.FormValue("a"));
  });
  RawSocket s(server.port());
  ASSERT_TRUE(s.ok());
  s.Send(
      "POST /x?a=query HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 7\r\n\r\na=form1");
  std::string first = s.ReadResponse();
  EXPECT_EQ(BodyOf(first), "POST:a=form1:form1");
  s.Send("GET /y?a=query HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string second = s.ReadResponse();
  EXPECT_EQ(BodyOf(second), "GET::query");
}

// Each piece is read on its own (the pause lets the server empty the socket before the next
// comes), so every read after the first waits for bytes that have not arrived yet.
TEST(HttpServer, RequestsSentInPiecesAreReadWholeOnAKeptAliveConnection) {
  Running server([](Request& req, Response& res) { res.Write(req.path + ":" + req.body); });
  RawSocket s(server.port());
  ASSERT_TRUE(s.ok());
  const std::vector<std::vector<std::string>> requests{
      {"GET /one HTTP/1.1\r\nHost: t\r\n\r\n"},
      {"POST /two HTTP/1.1\r\n", "Host: t\r\nContent-Length: 6\r\n", "\r\n", "ab", "cdef"},
      {"G", "ET /three HT", "TP/1.1\r\nHost: t\r\n\r", "\n"},
  };
  const std::vector<std::string> bodies{"/one:", "/two:abcdef", "/three:"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    for (const auto& piece : requests[i]) {
      ASSERT_TRUE(s.Send(piece));
      std::this_thread::sleep_for(20ms);
    }
    const std::string answer = s.ReadResponse();
    ASSERT_EQ(StatusOf(answer), 200) << i;
    EXPECT_EQ(BodyOf(answer), bodies[i]);
  }
}

// Answers the socket takes at once and answers it does not, one after another on a kept-alive
// connection, then the idle limit.
TEST(HttpServer, AKeptAliveConnectionGoesOnAfterAnswersOfAnySizeUntilItIdles) {
  ServerOptions options;
  options.idle_timeout = 1s;
  Running server(
      [](Request& req, Response& res) {
        const std::size_t size = std::stoul(req.Query("size"));
        std::string body(size, ' ');
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
        res.Write(body);
      },
      options);
  RawSocket s(server.port(), 16 << 10);  // takes little of a large answer at a time
  // Each request is sent once the answer before it has been read, until a large answer has
  // been asked for; then all the rest are sent at once. A large answer's write ends while
  // most of it still waits in the server's send buffer, and the answers after it are written
  // behind it at once: the idle limit counts from those writes, so a request sent only once
  // this side had read them would wait for as long as this side takes to drain the large
  // answer, which on a busy machine under a sanitizer exceeds the limit. How fast this side
  // drains never decides whether the connection idles.
  const std::array<std::size_t, 6> sizes{5u, 6u, 4u << 20, 7u, 3u << 20, 1u};
  const auto ask = [&](std::size_t size) {
    s.Send("GET /?size=" + std::to_string(size) + " HTTP/1.1\r\nHost: t\r\n\r\n");
  };
  ask(sizes[0]);
  bool ask_ahead = false;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t size = sizes[i];
    const bool more = i + 1 < sizes.size();
    if (!ask_ahead && size > (64u << 10)) {
      ask_ahead = true;
      for (std::size_t next = i + 1; next < sizes.size(); ++next) ask(sizes[next]);
    }
    // Megabytes made and sent under a sanitizer on a machine busy with other test programs
    // take seconds of CPU time the scheduler hands out slowly; what is checked here is that the
    // answers come whole, not how fast.
    const std::string answer = s.ReadResponse(60s);
    ASSERT_EQ(StatusOf(answer), 200) << size;
    const std::string body = BodyOf(answer);
    ASSERT_EQ(body.size(), size);
    for (std::size_t i = 0; i < size; i += 4093) {
      ASSERT_EQ(body[i], static_cast<char>('a' + i % 26)) << size << " at " << i;
    }
    EXPECT_EQ(body.back(), static_cast<char>('a' + (size - 1) % 26)) << size;
    if (!ask_ahead && more) ask(sizes[i + 1]);
  }
  EXPECT_TRUE(s.WaitClosed(4s));
}

TEST(HttpServer, AnswersContinueBeforeReadingAnExpectedBody) {
  Running server([](Request& req, Response& res) { res.Write(req.body); });
  RawSocket s(server.port());
  s.Send("PUT / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  std::string interim =
      s.ReadUntil([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(StatusOf(interim), 100);
  s.Send("hello");
  EXPECT_EQ(BodyOf(s.ReadResponse()), "hello");
}

TEST(HttpServer, HeadGetsTheLengthButNoBody) {
  Running server([](Request&, Response& res) { res.Write("twelve bytes"); });
  RawSocket s(server.port());
  s.Send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string both =
      s.ReadUntil([](const std::string& b) { return b.find("twelve bytes") != std::string::npos; });
  size_t second = both.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << both;
  std::string head = both.substr(0, second);
  EXPECT_EQ(HeaderOf(head, "Content-Length"), "12");
  EXPECT_EQ(BodyOf(head), "");
  EXPECT_EQ(BodyOf(both.substr(second)), "twelve bytes");
}

// The connection's request and answer are filled anew for every request: nothing of a large
// first request or of its answer reaches the one pipelined behind it.
TEST(HttpServer, APipelinedRequestSeesNothingOfTheOneBefore) {
  Running server([](Request& req, Response& res) {
    res.Header().Set("X-Seen", "body=" + std::to_string(req.body.size()) +
                                   " headers=" + std::to_string(req.headers.All().size()) +
                                   " big=" + std::to_string(req.headers.Get("X-Big").size()) +
                                   " a=" + req.Query("a") + " form=" + req.FormValue("f"));
    if (req.method == "POST") {
      res.Header().Set("X-Only-First", "1");
      res.WriteHeader(201);
      res.Write(std::string(100000, 'b'));
    } else {
      res.Write("second");
    }
  });
  RawSocket s(server.port());
  std::string body = "f=" + std::string(200000, 'v');
  std::string first = "POST /p?a=1 HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(5000, 'x') +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  s.Send(first + "GET /g HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string one = s.ReadResponse();
  EXPECT_EQ(StatusOf(one), 201);
  EXPECT_EQ(HeaderOf(one, "X-Seen"),
            "body=200002 headers=4 big=5000 a=1 form=" + std::string(200000, 'v'));
  EXPECT_EQ(BodyOf(one).size(), 100000u);
  std::string two = s.ReadResponse();
  EXPECT_EQ(StatusOf(two), 200);
  EXPECT_EQ(HeaderOf(two, "X-Seen"), "body=0 headers=1 big=0 a= form=");
  EXPECT_EQ(HeaderOf(two, "X-Only-First"), "");
  EXPECT_EQ(HeaderOf(two, "Content-Length"), "6");
  EXPECT_EQ(BodyOf(two), "second");
}

// A peer that stops reading an answer holds the connection for the write limit, not longer,
// whether the answer is written or sent from a file.
TEST(HttpServer, APeerThatStopsReadingIsCutOffAfterTheWriteLimit) {
  ServerOptions options;
  options.write_timeout = 1s;
  // Made once and shared with the answer, not built by the handler: the wait below is the
  // server's alone.
  const auto answer = std::make_shared<const std::string>(64u << 20, 'z');
  auto file = files::SealedMemoryFile::Create("answer", *answer);
  ASSERT_TRUE(file) << file.error().message;
  Running server(
      [&](Request& req, Response& res) {
        if (req.path == "/file") return res.WriteSharedFile(*file);
        res.WriteShared(answer);
      },
      options);
  for (const std::string path : {"/written", "/file"}) {
    RawSocket s(server.port(), 16 << 10);  // holds little of the answer once it stops reading
    s.Send("GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n");
    std::this_thread::sleep_for(3s);  // the answer stalls in the socket buffers meanwhile
    // What the buffers held arrives, then the end of the connection, short of the whole answer.
    std::string got = s.ReadUntil([](const std::string&) { return false; }, 10s);
    EXPECT_TRUE(s.closed()) << path;
    EXPECT_EQ(StatusOf(got), 200) << path;
    EXPECT_LT(got.size(), answer->size()) << path;
  }
}

TEST(HttpServer, StatusAndHeadersAreFixedByTheFirstWrite) {
  Running server([](Request&, Response& res) {
    res.Header().Set("Content-Type", "text/plain");
    res.Write("partial");
    res.WriteHeader(500);             // too late: 200 stays
    res.Header().Set("X-Late", "1");  // too late: not sent
    res.Write(" and more");
  });
  std::string reply = Get(server.port(), "/");
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_EQ(HeaderOf(reply, "X-Late"), "");
  EXPECT_EQ(BodyOf(reply), "partial and more");
}

TEST(HttpServer, BytesWrittenAfterSharedOnesFollowThemWithoutChangingThem) {
  // One kept text answered by many requests, each with its own ending.
  auto kept = std::make_shared<const std::string>("<p>kept part, ");
  std::atomic<int> n{0};
  std::mutex mutex;
  std::string joined;
  Running server([&](Request&, Response& res) {
    res.WriteShared(kept, 3);
    res.Write("own " + std::to_string(++n));
    res.Write(" end");
    std::lock_guard lock(mutex);
    joined = std::string(res.Body());
  });
  for (const std::string ending : {"own 1 end", "own 2 end"}) {
    std::string reply = Get(server.port(), "/");
    EXPECT_EQ(BodyOf(reply), "kept part, " + ending);
    EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(11 + ending.size()));
    std::lock_guard lock(mutex);
    EXPECT_EQ(joined, "kept part, " + ending);
  }
  EXPECT_EQ(*kept, "<p>kept part, ");
}

// The largest send buffer the kernel grows a socket's to; an answer larger than that and the
// peer's receive buffer together cannot leave in one go.
std::size_t LargestSendBuffer() {
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, most = 0;
  return (wmem >> least >> initial >> most) ? most : std::size_t{4} << 20;
}

// Reads one answer with a Content-Length, taking `piece` bytes at a time with `pause` between
// reads: a slow peer. Empty when the connection ends first or the answer takes over 20 s.
std::string ReadAnswerSlowly(int fd, std::size_t piece, std::chrono::milliseconds pause) {
  std::string got;
  std::vector<char> buffer(piece);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos &&
        got.size() >= end + 4 + RawSocket::ContentLength(got.substr(0, end))) {
      return got;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) < 0) break;
    if (p.revents == 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got.append(buffer.data(), static_cast<std::size_t>(n));
    std::this_thread::sleep_for(pause);
  }
  return {};
}

// Kept bytes sent from an in-memory file, each answer adding its own after them: whole and in
// order, also when the peer reads slowly and the file goes out in many sends, one answer after
// another on the same connection.
TEST(HttpServer, AnAnswerFromAFileArrivesWholeWithTheBytesWrittenAfterIt) {
  std::string kept(LargestSendBuffer() + (2u << 20), 'k');
  for (std::size_t i = 0; i < kept.size(); i += 997) kept[i] = static_cast<char>('a' + i % 26);
  auto file = files::SealedMemoryFile::Create("answer", kept);
  ASSERT_TRUE(file) << file.error().message;
  std::atomic<int> n{0};
  Running server([&](Request& req, Response& res) {
    res.Header().Set("Content-Type", "application/octet-stream");
    res.WriteSharedFile(*file);
    if (req.path == "/ending") res.Write("own " + std::to_string(++n));
  });
  struct Case {
    const char* name;
    std::string path;
    int receive_buffer;  // 0: the system's own
    std::size_t piece;
    std::chrono::milliseconds pause;
  };
  const Case cases[] = {
      {"read at once", "/ending", 0, 1u << 20, 0ms},
      {"read slowly", "/ending", 16384, 65536, 1ms},
      {"nothing written after the file", "/none", 16384, 65536, 1ms},
  };
  for (const auto& c : cases) {
    RawSocket s(server.port(), c.receive_buffer);
    ASSERT_TRUE(s.ok());
    for (int round = 0; round < 2; ++round) {
      const int before = n.load();
      s.Send("GET " + c.path + " HTTP/1.1\r\nHost: t\r\n\r\n");
      if (c.pause > 0ms) std::this_thread::sleep_for(200ms);  // the socket fills meanwhile
      std::string reply = ReadAnswerSlowly(s.fd(), c.piece, c.pause);
      ASSERT_EQ(StatusOf(reply), 200) << c.name << " " << round;
      const std::string ending = c.path == "/ending" ? "own " + std::to_string(before + 1) : "";
      EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(kept.size() + ending.size()))
          << c.name;
      const std::string body = BodyOf(reply);
      EXPECT_TRUE(body == kept + ending) << c.name << " " << round << ": " << body.size()
                                         << " bytes, ending " << body.substr(kept.size());
    }
  }
  EXPECT_EQ((*file)->Bytes(), kept);
}

TEST(HttpServer, AHandlerThatThrowsGives500AndTheServerGoesOn) {
  Running server([](Request& req, Response& res) {
    res.Write("half");
    if (req.path == "/std") throw std::runtime_error("boom");
    if (req.path == "/other") throw 42;
    res.Write(" and whole");
  });
  EXPECT_EQ(StatusOf(Get(server.port(), "/std")), 500);
  EXPECT_EQ(StatusOf(Get(server.port(), "/other")), 500);
  EXPECT_EQ(BodyOf(Get(server.port(), "/")), "half and whole");
}

std::string Exchange(int port, const std::string& request) {
  RawSocket s(port);
  s.Send(request);
  return s.ReadResponse();
}

TEST(HttpServer, AnswersMalformedRequestsAndGoesOn) {
  const std::string huge(70000, 'v');  // more than one field can hold
  const std::string many_trailers = [] {
    std::string t;
    while (t.size() < (1u << 20) + 1000) t += "X-T: " + std::string(1000, 't') + "\r\n";
    return t;
  }();
  const std::string chunked =
      "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"header field too long", "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + huge + "\r\n\r\n", 431},
      {"trailer field too long", chunked + "X-Big: " + huge + "\r\n\r\n", 400},
      {"trailer too long", chunked + many_trailers + "\r\n", 400},
      {"chunk size line too long",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3;" +
           std::string(1u << 20, 'e') + "\r\nabc\r\n0\r\n\r\n",
       400},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
      {"NUL in a header", std::string("GET / HTTP/1.1\r\nHost: t\r\nX-A: a\0b\r\n\r\n", 37), 400},
      {"stray CR in a header", "GET / HTTP/1.1\r\nHost: t\r\nX-A: a\rb\r\n\r\n", 400},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\nX-A: a\r\n\r\n", 400},
      {"no Host in HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
  };
  Running server([](Request&, Response& res) { res.Write("ok"); });
  for (const auto& c : cases) {
    std::string reply = Exchange(server.port(), c.request);
    EXPECT_EQ(StatusOf(reply), c.status) << c.name << ": " << reply.substr(0, 200);
    EXPECT_EQ(BodyOf(Get(server.port(), "/")), "ok") << "after " << c.name;
  }
}

TEST(HttpServer, RefusesOversizedRequests) {
  ServerOptions options;
  options.max_body_bytes = 16;
  options.max_header_bytes = 512;
  Running server([](Request&, Response& res) { res.Write("ok"); }, options);
  {
    RawSocket s(server.port());
    s.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 17\r\n\r\n01234567890123456");
    EXPECT_EQ(StatusOf(s.ReadResponse()), 413);
  }
  {
    RawSocket s(server.port());
    s.Send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(600, 'x') + "\r\n\r\n");
    EXPECT_EQ(StatusOf(s.ReadResponse()), 431);
  }
  EXPECT_EQ(BodyOf(Get(server.port(), "/")), "ok");
}

TEST(HttpServer, ClosesIdleAndStalledConnections) {
  ServerOptions options;
  options.idle_timeout = 1s;
  options.read_timeout = 1s;
  Running server([](Request&, Response& res) { res.Write("ok"); }, options);
  RawSocket idle(server.port());
  EXPECT_TRUE(idle.WaitClosed(4s));
  RawSocket stalled(server.port());
  stalled.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(stalled.WaitClosed(4s));
}

TEST(HttpServer, AnswersBusyWhenTheQueueOfWaitingRequestsIsFull) {
  ServerOptions options;
  options.worker_threads = 1;
  options.queue_limit = 1;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  Running server(
      [&](Request&, Response& res) {
        ++started;
        released.wait();
        res.Write("done");
      },
      options);
  RawSocket busy(server.port());
  busy.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  while (started == 0) std::this_thread::sleep_for(5ms);
  RawSocket queued(server.port());
  queued.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  std::this_thread::sleep_for(100ms);  // let it reach the queue
  RawSocket refused(server.port());
  refused.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(StatusOf(refused.ReadResponse()), 503);
  release.set_value();
  EXPECT_EQ(BodyOf(busy.ReadResponse()), "done");
  EXPECT_EQ(BodyOf(queued.ReadResponse()), "done");
}

TEST(HttpServer, InlineRequestsAreAnsweredWhileEveryWorkerIsBusy) {
  ServerOptions options;
  options.worker_threads = 1;
  options.serve_inline = [](const Request& req) { return req.path == "/fast"; };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  Running server(
      [&](Request& req, Response& res) {
        if (req.path == "/fast") return res.Write("fast");
        ++started;
        released.wait();
        res.Write("slow");
      },
      options);
  RawSocket slow(server.port());
  slow.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
  while (started == 0) std::this_thread::sleep_for(5ms);
  // The only worker is held; a request for a worker would wait behind it.
  RawSocket fast(server.port());
  fast.Send("GET /fast HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(fast.ReadResponse()), "fast");
  RawSocket queued(server.port());
  queued.Send("GET /other HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(queued.ReadUntil([](const std::string& b) { return !b.empty(); }, 200ms), "");
  release.set_value();
  EXPECT_EQ(BodyOf(slow.ReadResponse()), "slow");
  EXPECT_EQ(BodyOf(queued.ReadResponse()), "slow");
}

// A request pipelined behind one answered by a worker is still checked and served inline on the
// connection's I/O thread, not on the worker that sent the answer before it.
TEST(HttpServer, APipelinedInlineRequestBehindAWorkersAnswerRunsOnTheIOThread) {
  ServerOptions options;
  options.io_threads = 1;
  std::mutex mu;
  std::vector<std::thread::id> checked;  // threads that asked whether a request is inline
  std::vector<std::thread::id> served;   // threads that ran an inline request's handler
  options.serve_inline = [&](const Request& req) {
    std::lock_guard lock(mu);
    checked.push_back(std::this_thread::get_id());
    return req.path == "/inline";
  };
  Running server(
      [&](Request& req, Response& res) {
        if (req.path == "/inline") {
          std::lock_guard lock(mu);
          served.push_back(std::this_thread::get_id());
        }
        res.Write(req.path);
      },
      options);
  RawSocket client(server.port());
  client.Send("GET /inline HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "/inline");
  client.Send("GET /worker HTTP/1.1\r\nHost: t\r\n\r\nGET /inline HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "/worker");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "/inline");
  std::lock_guard lock(mu);
  ASSERT_EQ(served.size(), 2u);
  const std::thread::id io_thread = served[0];
  EXPECT_EQ(served[1], io_thread);
  for (const auto& thread : checked) EXPECT_EQ(thread, io_thread);
}

TEST(HttpServer, StreamsChunksWrittenAfterTheHandlerReturned) {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<StreamWriter> writer;
  std::atomic<bool> closed_seen{false};
  Running server([&](Request&, Response& res) {
    res.Header().Set("Content-Type", "text/event-stream");
    res.StartStream([&](std::shared_ptr<StreamWriter> w) {
      w->OnClose([&] { closed_seen = true; });
      std::lock_guard lock(mu);
      writer = std::move(w);
      cv.notify_all();
    });
  });
  RawSocket s(server.port());
  s.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return writer != nullptr; }));
  lock.unlock();
  EXPECT_TRUE(writer->Write("data: one\n\n"));
  EXPECT_TRUE(writer->Write("data: two\n\n"));
  std::string got =
      s.ReadUntil([](const std::string& b) { return b.find("data: two") != std::string::npos; });
  EXPECT_EQ(HeaderOf(got, "Transfer-Encoding"), "chunked");
  EXPECT_EQ(HeaderOf(got, "Content-Type"), "text/event-stream");
  EXPECT_NE(got.find("b\r\ndata: one\n\n\r\n"), std::string::npos) << got;
  writer->Close();
  std::string rest =
      s.ReadUntil([](const std::string& b) { return b.find("0\r\n\r\n") != std::string::npos; });
  EXPECT_NE(rest.find("0\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(s.WaitClosed(2s));
  for (int i = 0; i < 200 && !closed_seen; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed_seen);
  EXPECT_FALSE(writer->Write("data: late\n\n"));
}

// A stream begun on the I/O thread and written at once from another thread (as a writer handed
// to a producer is): its first piece follows the answer's head, whether the handler ran there or
// its answer was completed later.
TEST(HttpServer, APieceWrittenAtOnceFromAnotherThreadFollowsTheHead) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "answer completed later" : "handler on the I/O thread");
    std::promise<std::shared_ptr<AnswerCompletion>> handed;
    ServerOptions options;
    options.io_threads = 1;
    options.serve_inline = [](const Request&) { return true; };
    Running server(
        [&](Request&, Response& res) {
          res.StartStream([](std::shared_ptr<StreamWriter> writer) {
            // The write is queued before the I/O thread's turn ends.
            std::thread([&writer] { writer->Write("first"); }).join();
            writer->Close();
          });
          if (later) handed.set_value(res.AnswerLater());
        },
        options);
    RawSocket s(server.port());
    s.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n");
    if (later) {
      std::shared_ptr<AnswerCompletion> completion = handed.get_future().get();
      completion->Complete();
    }
    const std::string got =
        s.ReadUntil([](const std::string& b) { return b.find("0\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("\r\n\r\n5\r\nfirst\r\n0\r\n\r\n"), std::string::npos) << got;
  }
}

TEST(HttpServer, AStreamEndsWhenThePeerGoesAway) {
  std::promise<std::shared_ptr<StreamWriter>> got_writer;
  std::promise<void> closed;
  Running server([&](Request&, Response& res) {
    res.StartStream([&](std::shared_ptr<StreamWriter> w) {
      w->OnClose([&] { closed.set_value(); });
      got_writer.set_value(std::move(w));
    });
  });
  auto writer_future = got_writer.get_future();
  {
    RawSocket s(server.port());
    s.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(writer_future.wait_for(5s), std::future_status::ready);
  }
  EXPECT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(writer_future.get()->Closed());
}

std::string WebSocketAccept(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < SHA_DIGEST_LENGTH; i += 3) {
    unsigned v = digest[i] << 16 | (i + 1 < SHA_DIGEST_LENGTH ? digest[i + 1] << 8 : 0) |
                 (i + 2 < SHA_DIGEST_LENGTH ? digest[i + 2] : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < SHA_DIGEST_LENGTH ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < SHA_DIGEST_LENGTH ? kB64[v & 63] : '=';
  }
  return out;
}

TEST(HttpServer, UpgradesAcceptedWebsocketsAndEchoesMessages) {
  std::promise<void> closed;
  Running server([&](Request& req, Response& res) {
    WebSocketHandlers h;
    h.subprotocol = "graphql-ws";
    h.on_open = [](std::shared_ptr<WebSocket> ws) { ws->Send("hello"); };
    h.on_message = [](WebSocket& ws, std::string m) { ws.Send("echo:" + m); };
    h.on_close = [&] { closed.set_value(); };
    if (!res.AcceptWebSocket(req, std::move(h))) res.WriteHeader(400);
  });
  EXPECT_EQ(StatusOf(Get(server.port(), "/ws")), 400);  // no upgrade asked for

  RawSocket s(server.port());
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  s.Send(
      "GET /ws HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: " +
      key +
      "\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: graphql-ws\r\n\r\n");
  std::string hello = s.ReadUntil([](const std::string& b) {
    size_t end = b.find("\r\n\r\n");
    return end != std::string::npos && b.size() >= end + 4 + 7;
  });
  EXPECT_EQ(StatusOf(hello), 101);
  EXPECT_EQ(HeaderOf(hello, "Sec-WebSocket-Accept"), WebSocketAccept(key));
  EXPECT_EQ(HeaderOf(hello, "Sec-WebSocket-Protocol"), "graphql-ws");
  std::string frame = BodyOf(hello);
  ASSERT_GE(frame.size(), 7u);
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);  // final text frame
  EXPECT_EQ(frame.substr(2, 5), "hello");

  // A masked text frame "ping" from the client.
  const unsigned char mask[4] = {1, 2, 3, 4};
  std::string out = {static_cast<char>(0x81), static_cast<char>(0x80 | 4)};
  out.append(reinterpret_cast<const char*>(mask), 4);
  std::string payload = "ping";
  for (size_t i = 0; i < payload.size(); ++i)
    out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  s.Send(out);
  std::string echo = s.ReadUntil([](const std::string& b) { return b.size() >= 11; });
  ASSERT_GE(echo.size(), 11u);
  EXPECT_EQ(echo.substr(2, 9), "echo:ping");
  ::shutdown(s.fd(), SHUT_RDWR);
  EXPECT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
}

TEST(HttpServer, ListeningOnABusyPortFails) {
  Running first([](Request&, Response&) {});
  auto second = Server::Listen("127.0.0.1", first.port(), {}, std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("bind"), std::string::npos) << second.error().message;
  EXPECT_FALSE(Server::Listen("127.0.0.1", 70000, {}, std::nullopt));
}

// Whether a socket of this process listens on the loopback TCP port: the kernel's table of TCP
// sockets names the listening ones by port and inode, and this process's open files name its
// sockets by inode. (Connecting to the port would not tell: once it is free another program may
// listen there, or the connection may meet itself.)
bool ThisProcessListensOn(int port) {
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
    }
  }
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    for (const auto& inode : inodes) {
      if (target == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

TEST(HttpServer, StopEndsServingWithSuccess) {
  Running server([](Request&, Response& res) { res.Write("x"); });
  EXPECT_EQ(BodyOf(Get(server.port(), "/")), "x");
  ASSERT_TRUE(ThisProcessListensOn(server.port()));
  EXPECT_TRUE(server.Stop());
  EXPECT_FALSE(ThisProcessListensOn(server.port()));
}

// What the preparation below leaves on a request: the thread it ran on.
struct PreparedOn : Prepared {
  std::thread::id thread = std::this_thread::get_id();
};

// Holds every request below /held for the milliseconds its query's "wait" names ("never": until
// the server stops), then resumes it on the I/O thread with "inline" in the query, else hands
// it on.
class DelayingPreparation : public RequestPreparation {
 public:
  DelayingPreparation(boost::asio::io_context& io, std::atomic<int>& gone) : io_(io), gone_(gone) {}
  ~DelayingPreparation() override { ++gone_; }

  bool Prepare(Request& request, HeldRequest& held) override {
    if (!request.path.starts_with("/held")) return false;
    request.prepared = std::make_shared<PreparedOn>();
    const std::string wait = request.Query("wait");
    if (wait == "never") {
      never_.push_back(std::move(held));
      return true;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(
        io_, std::chrono::milliseconds(std::stoi(wait)));
    timer->async_wait([timer, held = std::move(held), on_io_thread = request.HasQuery("inline")](
                          auto) mutable { held.Resume(on_io_thread); });
    return true;
  }

 private:
  boost::asio::io_context& io_;
  std::atomic<int>& gone_;
  std::vector<HeldRequest> never_;
};

ServerOptions Delaying(std::atomic<int>& gone) {
  ServerOptions options;
  options.io_threads = 1;
  options.prepare = [&gone](boost::asio::io_context& io) {
    return std::make_unique<DelayingPreparation>(io, gone);
  };
  return options;
}

// The answer names the request, and whether its handler ran on the thread that prepared it.
void AnswerWhere(Request& request, Response& response) {
  const auto* prepared = dynamic_cast<const PreparedOn*>(request.prepared.get());
  std::string where = "unprepared";
  if (prepared != nullptr) {
    where = prepared->thread == std::this_thread::get_id() ? "io" : "worker";
  }
  response.Write(request.target + " " + where);
}

TEST(HttpServerPreparation, HeldRequestsOfOneConnectionAreAnsweredInTheirOrder) {
  std::atomic<int> gone = 0;
  Running server(AnswerWhere, Delaying(gone));
  RawSocket s(server.port());
  // Sent in one write: the later requests are held for less time than the earlier ones.
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"/held?wait=60&inline", "io"}, {"/plain", "unprepared"},   {"/held?wait=40", "worker"},
      {"/held?wait=1&inline", "io"},  {"/held?wait=0", "worker"},
  };
  std::string all;
  for (const auto& [target, where] : asked) all += "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n";
  s.Send(all);
  for (const auto& [target, where] : asked) {
    const std::string answer = s.ReadResponse();
    EXPECT_EQ(StatusOf(answer), 200) << target;
    EXPECT_EQ(BodyOf(answer), target + " " + where);
  }
}

TEST(HttpServerPreparation, AHeldRequestResumedOnAFullQueueIsAnswered503) {
  std::atomic<int> gone = 0;
  ServerOptions options = Delaying(gone);
  options.worker_threads = 1;
  options.queue_limit = 1;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked = 0;
  Running server(
      [&](Request& request, Response& response) {
        if (request.path == "/block") {
          ++blocked;
          released.wait();
        }
        AnswerWhere(request, response);
      },
      options);
  // One request takes the worker, one fills the queue; the held one comes back to neither.
  RawSocket first(server.port());
  first.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  while (blocked == 0) std::this_thread::sleep_for(1ms);
  RawSocket second(server.port());
  second.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  RawSocket held(server.port());
  held.Send("GET /held?wait=50 HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(StatusOf(held.ReadResponse()), 503);
  release.set_value();
  EXPECT_EQ(StatusOf(first.ReadResponse()), 200);
  EXPECT_EQ(StatusOf(second.ReadResponse()), 200);
}

TEST(HttpServerPreparation, StopLetsGoOfHeldRequestsAndTheirConnections) {
  std::atomic<int> gone = 0;
  auto server = std::make_unique<Running>(AnswerWhere, Delaying(gone));
  RawSocket held(server->port());
  held.Send("GET /held?wait=never HTTP/1.1\r\nHost: t\r\n\r\n");
  RawSocket answered(server->port());
  answered.Send("GET /held?wait=0&inline HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(answered.ReadResponse()), "/held?wait=0&inline io");
  EXPECT_TRUE(server->Stop());
  EXPECT_EQ(gone.load(), 1);
  // The held request's connection ends without an answer.
  EXPECT_EQ(held.ReadUntil([](const std::string&) { return false; }, 5s), "");
  EXPECT_TRUE(held.closed());
  server.reset();
}

}  // namespace
}  // namespace orv::platform::http
