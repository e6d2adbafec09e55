#include "platform/http/client/upstream_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/platform/scripted_upstream.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::platform::http {
namespace {

using test_support::PeerConnection;
using test_support::PeerRequest;
using test_support::ScriptedUpstream;

// What became of one exchange.
struct Recorder : UpstreamReceiver {
  std::vector<int> informational;
  std::optional<UpstreamHead> head;
  std::string body;
  std::optional<Headers> trailers;
  std::optional<UpstreamError> error;
  int drained = 0;
  bool done = false;
  // Decides OnBody's answer; unset: always go on.
  std::function<bool(std::string_view)> on_body;
  std::function<void(UpstreamHead, UpstreamTunnel)> on_upgraded;
  std::function<void()> on_end;  // called from OnEnd, on the loop

  void OnInformational(const UpstreamHead& h) override { informational.push_back(h.status); }
  void OnHead(UpstreamHead h) override { head = std::move(h); }
  bool OnBody(std::string_view piece) override {
    body.append(piece);
    return on_body ? on_body(piece) : true;
  }
  void OnEnd(Headers t) override {
    trailers = std::move(t);
    done = true;
    if (on_end) on_end();
  }
  void OnError(UpstreamError e) override {
    error = std::move(e);
    done = true;
  }
  void OnBodyDrained() override { ++drained; }
  void OnUpgraded(UpstreamHead h, UpstreamTunnel tunnel) override {
    head = std::move(h);
    done = true;
    if (on_upgraded) on_upgraded(*head, std::move(tunnel));
  }
};

class UpstreamClientTest : public ::testing::Test {
 protected:
  // Runs the loop until `until` holds; fails the test when it does not within ten seconds.
  void RunUntil(const std::function<bool()>& until) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!until()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "never happened";
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
  }
  // Runs the loop for a while whatever happens.
  void RunFor(std::chrono::milliseconds time) {
    io_.restart();
    io_.run_for(time);
  }

  std::shared_ptr<Recorder> Exchange(UpstreamRequest request) {
    auto recorder = std::make_shared<Recorder>();
    client_.Send(std::move(request), recorder);
    RunUntil([&] { return recorder->done; });
    return recorder;
  }

  static UpstreamRequest To(int port, std::string target = "/") {
    UpstreamRequest request;
    request.host = "127.0.0.1";
    request.port = port;
    request.target = std::move(target);
    return request;
  }

  boost::asio::io_context io_;
  UpstreamClient client_{io_, {}};
};

// Answers every request on the connection with its target, kept alive.
void EchoTarget(PeerConnection& peer) {
  while (auto request = peer.ReadRequest()) {
    const std::string body = request->method + " " + request->target + " " + request->body;
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body);
  }
}

TEST_F(UpstreamClientTest, KeptAliveConnectionCarriesTheNextRequests) {
  ScriptedUpstream upstream(EchoTarget);
  for (const std::string target : {"/a", "/b?x=1", "/c"}) {
    auto got = Exchange(To(upstream.port(), target));
    ASSERT_FALSE(got->error) << got->error->message;
    EXPECT_EQ(got->head->status, 200);
    EXPECT_EQ(got->body, "GET " + target + " ");
  }
  EXPECT_EQ(upstream.Connections(), 1);
  EXPECT_EQ(client_.Dialled(), 1u);
  EXPECT_EQ(client_.Idle(), 1u);
}

// The headers of an ended exchange come back for the next request to be built in: empty, none
// of the earlier request's fields left in them.
TEST_F(UpstreamClientTest, SpareHeadersComeBackEmpty) {
  ScriptedUpstream upstream(EchoTarget);
  UpstreamRequest request = To(upstream.port(), "/first");
  request.headers.Set("X-Earlier", "secret");
  request.headers.Set("Authorization", "Bearer earlier");
  auto first = Exchange(std::move(request));
  ASSERT_FALSE(first->error);
  std::optional<Headers> spare;
  boost::asio::post(io_, [&] { spare = client_.SpareHeaders(); });
  RunUntil([&] { return spare.has_value(); });
  EXPECT_TRUE(spare->All().empty());
  spare->Set("X-Next", "1");
  EXPECT_EQ(spare->Get("X-Earlier"), "");
  EXPECT_EQ(spare->All().size(), 1u);
  // A head given back lends its room to the next answer's head, which holds its own fields.
  Headers given = first->head->headers;
  given.Set("X-Stale", "1");
  bool kept = false;
  boost::asio::post(io_, [&] {
    client_.KeepSpareHeaders(std::move(given));
    kept = true;
  });
  RunUntil([&] { return kept; });
  auto second = Exchange(To(upstream.port(), "/second"));
  ASSERT_FALSE(second->error);
  EXPECT_EQ(second->body, "GET /second ");
  EXPECT_EQ(second->head->headers.Get("X-Stale"), "");
  EXPECT_EQ(second->head->headers.All().size(), 1u);  // its Content-Length alone
}

TEST_F(UpstreamClientTest, AnswersThatComeInPiecesAreWaitedFor) {
  // The upstream sends each answer in pieces, some time apart: on a kept-alive connection the
  // client has emptied its socket before, and must still see every later piece. A body that
  // ends with the close has its last bytes and the close arrive together.
  struct Case {
    std::vector<std::string> pieces;
    bool ends_with_close;
  } cases[] = {
      {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "he", "llo"}, false},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n",
        "0\r\n\r\n"},
       false},
      {{"HTTP/1.1 200 OK\r\n\r\n", "hel", "lo"}, true},
  };
  for (const Case& c : cases) {
    ScriptedUpstream upstream([&](PeerConnection& peer) {
      while (peer.ReadRequest()) {
        for (const std::string& piece : c.pieces) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          peer.Write(piece);
        }
        if (c.ends_with_close) return;
      }
    });
    UpstreamClient client(io_, {});
    for (int i = 0; i < 3; ++i) {
      auto recorder = std::make_shared<Recorder>();
      client.Send(To(upstream.port()), recorder);
      RunUntil([&] { return recorder->done; });
      ASSERT_FALSE(recorder->error) << c.pieces[0] << recorder->error->message;
      EXPECT_EQ(recorder->body, "hello") << c.pieces[0];
    }
    EXPECT_EQ(upstream.Connections(), c.ends_with_close ? 3 : 1) << c.pieces[0];
  }
}

// Answers larger than the room a connection first reads into (a long head, a long body), and
// small ones after them, on one kept-alive connection: each arrives whole and in order.
TEST_F(UpstreamClientTest, AnswersOfEverySizeShareAConnection) {
  struct Answer {
    std::size_t field_bytes;
    std::size_t body_bytes;
  };
  const std::vector<Answer> answers = {{0, 5},      {20000, 10}, {0, 3u << 20},
                                       {0, 7},      {9000, 100000}, {0, 1}};
  const auto body = [](std::size_t size) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
  };
  ScriptedUpstream upstream([&](PeerConnection& peer) {
    for (const Answer& answer : answers) {
      if (!peer.ReadRequest()) return;
      peer.Write("HTTP/1.1 200 OK\r\nX-Fill: " + std::string(answer.field_bytes, 'f') +
                 "\r\nContent-Length: " + std::to_string(answer.body_bytes) + "\r\n\r\n" +
                 body(answer.body_bytes));
    }
  });
  for (const Answer& answer : answers) {
    auto got = Exchange(To(upstream.port()));
    ASSERT_FALSE(got->error) << got->error->message;
    EXPECT_EQ(got->head->headers.Get("X-Fill"), std::string(answer.field_bytes, 'f'));
    EXPECT_TRUE(got->body == body(answer.body_bytes)) << answer.body_bytes << " bytes";
  }
  EXPECT_EQ(upstream.Connections(), 1);
}

TEST_F(UpstreamClientTest, IdleConnectionsAreBoundedAndExpire) {
  ScriptedUpstream upstream(EchoTarget);
  // Four at once need four connections; two of them are kept (for a minute at most here).
  UpstreamClient client(io_, {.max_idle_per_host = 2, .idle_timeout = std::chrono::minutes(1)});
  int done = 0;
  std::vector<std::shared_ptr<Recorder>> recorders;
  for (int i = 0; i < 4; ++i) {
    recorders.push_back(std::make_shared<Recorder>());
    client.Send(To(upstream.port(), "/" + std::to_string(i)), recorders.back());
  }
  RunUntil([&] {
    done = 0;
    for (const auto& r : recorders) done += r->done ? 1 : 0;
    return done == 4;
  });
  for (const auto& r : recorders) ASSERT_FALSE(r->error) << r->error->message;
  EXPECT_EQ(client.Dialled(), 4u);
  EXPECT_EQ(client.Idle(), 2u);

  // Past its idle time a kept connection is closed, and the next request dials anew.
  UpstreamClient brief(io_, {.max_idle_per_host = 2, .idle_timeout = std::chrono::milliseconds(100)});
  for (const char* path : {"/first", "/again"}) {
    auto recorder = std::make_shared<Recorder>();
    brief.Send(To(upstream.port(), path), recorder);
    RunUntil([&] { return recorder->done; });
    EXPECT_EQ(recorder->body, std::string("GET ") + path + " ");
    RunUntil([&] { return brief.Idle() == 0; });
  }
  EXPECT_EQ(brief.Dialled(), 2u);
}

TEST_F(UpstreamClientTest, IdleConnectionClosedByTheUpstreamLeavesThePool) {
  // The upstream closes a kept-alive connection right behind its answer, or a while later.
  for (const int pause_ms : {0, 50}) {
    ScriptedUpstream upstream([&](PeerConnection& peer) {
      if (!peer.ReadRequest()) return;
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    });
    UpstreamClient client(io_, {});
    auto recorder = std::make_shared<Recorder>();
    client.Send(To(upstream.port()), recorder);
    RunUntil([&] { return recorder->done; });
    ASSERT_FALSE(recorder->error) << recorder->error->message;
    EXPECT_EQ(recorder->body, "ok");
    RunUntil([&] { return client.Idle() == 0; });
  }
}

TEST_F(UpstreamClientTest, ConnectionsThatCannotCarryMoreAreNotPooled) {
  const std::vector<std::string> answers = {
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.1 200 OK\r\n\r\nok",  // ends with the close
      "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
  };
  for (const auto& answer : answers) {
    ScriptedUpstream upstream([&](PeerConnection& peer) {
      if (peer.ReadRequest()) peer.Write(answer);
    });
    for (int i = 0; i < 2; ++i) {
      auto got = Exchange(To(upstream.port()));
      ASSERT_FALSE(got->error) << got->error->message;
      EXPECT_EQ(got->body, "ok");
    }
    EXPECT_EQ(upstream.Connections(), 2) << answer;
    EXPECT_EQ(client_.Idle(), 0u);
  }
}

TEST_F(UpstreamClientTest, ARequestThatAsksToCloseLeavesItsConnectionUnpooled) {
  ScriptedUpstream upstream(EchoTarget);
  for (const auto& [connection, pooled] :
       std::vector<std::pair<std::string, bool>>{{"close", false}, {"CLOSE", false},
                                                 {"keep-alive", true}, {"", true}}) {
    UpstreamClient client(io_, {});
    UpstreamRequest request = To(upstream.port());
    if (!connection.empty()) request.headers.Add("Connection", connection);
    auto recorder = std::make_shared<Recorder>();
    client.Send(std::move(request), recorder);
    RunUntil([&] { return recorder->done; });
    ASSERT_FALSE(recorder->error) << recorder->error->message;
    EXPECT_EQ(client.Idle(), pooled ? 1u : 0u) << connection;
  }
}

TEST_F(UpstreamClientTest, KeptAliveConnectionClosedByTheUpstreamIsReplacedUnseen) {
  // Each connection answers one request without saying it closes, then closes.
  ScriptedUpstream upstream([](PeerConnection& peer) {
    if (peer.ReadRequest()) peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  for (int i = 0; i < 3; ++i) {
    auto got = Exchange(To(upstream.port()));
    ASSERT_FALSE(got->error) << got->error->message;
    EXPECT_EQ(got->body, "ok");
  }
  EXPECT_EQ(upstream.Connections(), 3);
}

TEST_F(UpstreamClientTest, KeptAliveConnectionClosedUnderTheNextRequestSendsItAgain) {
  // Each connection answers its first request and closes when the second comes: the read the
  // pooled connection carries over tells the request that took it, which goes out anew.
  ScriptedUpstream upstream([](PeerConnection& peer) {
    if (!peer.ReadRequest()) return;
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    (void)peer.ReadRequest();
  });
  for (const char* path : {"/first", "/second"}) {
    auto got = Exchange(To(upstream.port(), path));
    ASSERT_FALSE(got->error) << got->error->message;
    EXPECT_EQ(got->body, "ok");
  }
  EXPECT_EQ(upstream.Connections(), 2);
  EXPECT_EQ(client_.Dialled(), 2u);
}

TEST_F(UpstreamClientTest, UpstreamsMetPastTheKeptPoolsArePooledToo) {
  // A thousand and more ways of reaching upstreams (here through a proxy that has gone, each
  // with its own credentials) fill the pools the client keeps; the next upstream's connection
  // is kept alive all the same, and leaves its pool when the upstream closes it.
  int refused_port = 0;
  {
    ScriptedUpstream gone([](PeerConnection&) {});
    refused_port = gone.port();
  }
  UpstreamClient client(io_, {.max_idle = 4096});
  std::vector<std::shared_ptr<Recorder>> refused;
  for (int i = 0; i < 1100; ++i) {
    UpstreamRequest request = To(80);
    request.proxy = UpstreamProxy{"127.0.0.1", refused_port, "Basic " + std::to_string(i)};
    refused.push_back(std::make_shared<Recorder>());
    client.Send(std::move(request), refused.back());
  }
  RunUntil([&] {
    return std::all_of(refused.begin(), refused.end(), [](const auto& r) { return r->done; });
  });
  ScriptedUpstream upstream([](PeerConnection& peer) {
    for (int answered = 0; answered < 2 && peer.ReadRequest(); ++answered) {
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  const std::size_t dialled = client.Dialled();
  for (int i = 0; i < 2; ++i) {
    auto recorder = std::make_shared<Recorder>();
    client.Send(To(upstream.port()), recorder);
    RunUntil([&] { return recorder->done; });
    ASSERT_FALSE(recorder->error) << recorder->error->message;
    EXPECT_EQ(recorder->body, "ok");
  }
  EXPECT_EQ(client.Dialled(), dialled + 1);
  EXPECT_EQ(upstream.Connections(), 1);
  RunUntil([&] { return client.Idle() == 0; });
}

// Reads a request's head alone (whatever of its body came with it is left unread); empty when
// the connection ended first.
std::string ReadHeadOnly(PeerConnection& peer, std::string& carried) {
  for (;;) {
    if (const auto end = carried.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = carried.substr(0, end);
      carried.erase(0, end + 4);
      return head;
    }
    std::string more = peer.ReadSome();
    if (more.empty()) return {};
    carried += more;
  }
}

TEST_F(UpstreamClientTest, AnswerThatCameBeforeTheWholeBodyIsNotFollowedOnItsConnection) {
  // After kept-alive GETs, a large POST is answered as soon as its head arrives; the upstream
  // then closes, or keeps the connection without reading the body (until the client leaves).
  // The body is whole, or streamed: then its feeder is refused once the answer is whole.
  const std::string big(16u << 20, 'b');
  struct Case {
    bool closes, streamed;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const auto [closes, streamed] : cases) {
    ScriptedUpstream upstream([closes](PeerConnection& peer) {
      std::string carried;
      for (;;) {
        const std::string head = ReadHeadOnly(peer, carried);
        if (head.empty()) return;
        const bool post = head.starts_with("POST ");
        peer.Write(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n") +
                   (post ? "ok" : "go"));
        if (!post) continue;
        if (closes) return peer.Close();
        while (!peer.ReadSome().empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return;
      }
    });
    UpstreamClient client(io_, {});
    auto exchange = [&](UpstreamRequest request) {
      auto recorder = std::make_shared<Recorder>();
      client.Send(std::move(request), recorder);
      RunUntil([&] { return recorder->done; });
      return recorder;
    };
    for (int i = 0; i < 3; ++i) {
      auto got = exchange(To(upstream.port(), "/get"));
      ASSERT_FALSE(got->error) << got->error->message;
      EXPECT_EQ(got->body, "go");
    }
    ASSERT_EQ(client.Idle(), 1u);
    UpstreamRequest post = To(upstream.port(), "/post");
    post.method = "POST";
    std::shared_ptr<Recorder> posted;
    if (streamed) {
      post.streamed_body = true;
      post.body_length = big.size() + 1;
      posted = std::make_shared<Recorder>();
      auto feeding = client.Send(std::move(post), posted);
      EXPECT_TRUE(feeding.WriteBody(big));
      RunUntil([&] { return posted->done; });
      EXPECT_FALSE(feeding.WriteBody("b")) << "fed after the end";
      feeding.EndBody();
    } else {
      post.body = big;
      posted = exchange(std::move(post));
    }
    if (posted->error) {
      // Closing with the body unread may reset the connection before the answer is read.
      EXPECT_EQ(posted->error->failure, UpstreamFailure::kConnection) << posted->error->message;
      EXPECT_TRUE(closes);
    } else {
      EXPECT_EQ(posted->head->status, 200);
      EXPECT_EQ(posted->body, "ok");
    }
    // The POST's connection is neither pooled nor written to any more; the next request dials.
    EXPECT_EQ(client.Idle(), 0u) << "closes " << closes << " streamed " << streamed;
    RunFor(std::chrono::milliseconds(50));
    auto after = exchange(To(upstream.port(), "/get"));
    ASSERT_FALSE(after->error) << after->error->message;
    EXPECT_EQ(after->body, "go");
    EXPECT_EQ(upstream.Connections(), 2) << "closes " << closes << " streamed " << streamed;
  }
}

TEST_F(UpstreamClientTest, FailuresAreToldByTheirKind) {
  ScriptedUpstream silent([](PeerConnection& peer) {
    peer.ReadRequest();
    peer.ReadSome();  // until the client gives up
  });
  ScriptedUpstream garbage([](PeerConnection& peer) {
    if (peer.ReadRequest()) peer.Write("SSH-2.0-OpenSSH_9.2\r\n\r\n");
  });
  ScriptedUpstream cut_short([](PeerConnection& peer) {
    if (peer.ReadRequest()) peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
  });
  ScriptedUpstream closes_at_once([](PeerConnection& peer) { peer.ReadRequest(); });
  int refused_port = 0;
  {
    ScriptedUpstream gone([](PeerConnection&) {});
    refused_port = gone.port();
  }
  struct Case {
    std::string name;
    UpstreamRequest request;
    UpstreamFailure failure;
    std::string says;
  };
  UpstreamRequest late = To(silent.port());
  late.header_timeout = std::chrono::milliseconds(200);
  UpstreamRequest unknown = To(80);
  unknown.host = "no-such-host.invalid";
  UpstreamRequest injected = To(silent.port());
  injected.headers.Add("X-A", "1\r\nX-B: 2");
  const std::vector<Case> cases = {
      {"refused", To(refused_port), UpstreamFailure::kDial, "dial: "},
      {"unknown host", unknown, UpstreamFailure::kLookup, "no such host"},
      {"no head in time", late, UpstreamFailure::kHeaderTimeout,
       "timeout awaiting response headers"},
      {"garbage", To(garbage.port()), UpstreamFailure::kProtocol, "malformed status line"},
      {"cut short", To(cut_short.port()), UpstreamFailure::kConnection,
       "closed before the answer's body ended"},
      {"closed without answer", To(closes_at_once.port()), UpstreamFailure::kConnection,
       "closed before the answer's head"},
      {"injected header", injected, UpstreamFailure::kRequest, "malformed header X-A"},
  };
  for (const auto& c : cases) {
    auto got = Exchange(c.request);
    ASSERT_TRUE(got->error) << c.name;
    EXPECT_EQ(got->error->failure, c.failure) << c.name << ": " << got->error->message;
    EXPECT_NE(got->error->message.find(c.says), std::string::npos)
        << c.name << ": " << got->error->message;
  }
  EXPECT_EQ(client_.Idle(), 0u);
}

TEST_F(UpstreamClientTest, StreamedRequestBodiesArriveWhole) {
  std::vector<PeerRequest> seen;
  std::mutex mu;
  ScriptedUpstream upstream([&](PeerConnection& peer) {
    while (auto request = peer.ReadRequest()) {
      {
        std::lock_guard lock(mu);
        seen.push_back(*request);
      }
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  });
  for (const bool known_length : {false, true}) {
    UpstreamRequest request = To(upstream.port(), "/upload");
    request.method = "PUT";
    request.streamed_body = true;
    if (known_length) request.body_length = 11;
    request.headers.Add("Content-Length", "3");  // dropped: the client frames the body itself
    auto recorder = std::make_shared<Recorder>();
    auto exchange = client_.Send(std::move(request), recorder);
    EXPECT_TRUE(exchange.WriteBody("hello "));
    RunUntil([&] { return recorder->drained > 0; });
    EXPECT_TRUE(exchange.WriteBody("world"));
    Headers trailers;
    trailers.Add("X-Digest", "d1");
    exchange.EndBody(trailers);
    EXPECT_FALSE(exchange.WriteBody("late"));
    RunUntil([&] { return recorder->done; });
    ASSERT_FALSE(recorder->error) << recorder->error->message;
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].chunked);
  EXPECT_EQ(seen[0].body, "hello world");
  ASSERT_EQ(seen[0].trailers.size(), 1u);
  EXPECT_EQ(seen[0].trailers[0].second, "d1");
  EXPECT_FALSE(seen[1].chunked);
  EXPECT_EQ(seen[1].Header("Content-Length"), "11");
  EXPECT_EQ(seen[1].body, "hello world");
}

TEST_F(UpstreamClientTest, StreamedBodyThatBreaksItsLengthFails) {
  ScriptedUpstream upstream(EchoTarget);
  UpstreamRequest request = To(upstream.port());
  request.method = "POST";
  request.streamed_body = true;
  request.body_length = 4;
  auto recorder = std::make_shared<Recorder>();
  auto exchange = client_.Send(std::move(request), recorder);
  EXPECT_FALSE(exchange.WriteBody("too long"));
  RunUntil([&] { return recorder->done; });
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->failure, UpstreamFailure::kRequest);
}

TEST_F(UpstreamClientTest, StreamedBodyEndedAfterItDrainedStartsTheHeaderDeadline) {
  // Reads the whole request, then never answers.
  ScriptedUpstream silent([](PeerConnection& peer) {
    if (peer.ReadRequest()) peer.ReadSome();
  });
  for (const bool known_length : {true, false}) {
    UpstreamRequest request = To(silent.port(), "/upload");
    request.method = "POST";
    request.streamed_body = true;
    if (known_length) request.body_length = 5;
    request.header_timeout = std::chrono::milliseconds(100);
    auto recorder = std::make_shared<Recorder>();
    auto exchange = client_.Send(std::move(request), recorder);
    EXPECT_TRUE(exchange.WriteBody("hello"));
    RunUntil([&] { return recorder->drained > 0; });
    exchange.EndBody();
    RunUntil([&] { return recorder->done; });
    ASSERT_TRUE(recorder->error) << "known length " << known_length;
    EXPECT_EQ(recorder->error->failure, UpstreamFailure::kHeaderTimeout)
        << recorder->error->message;
  }
}

TEST_F(UpstreamClientTest, PausedAnswerIsNotReadFurther) {
  // Held back, the upstream gets about 200 kB into the sockets; an answer read on regardless
  // would take all of it.
  const std::size_t total = 8u << 20;
  std::atomic<std::size_t> sent{0};
  ScriptedUpstream upstream([&](PeerConnection& peer) {
    if (!peer.ReadRequest()) return;
    int size = 64 * 1024;
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
    const std::string block(64 * 1024, 'x');
    while (sent < total && peer.Write(block)) sent += block.size();
  });
  auto recorder = std::make_shared<Recorder>();
  bool go_on = false;
  std::size_t pieces = 0;
  recorder->on_body = [&](std::string_view) {
    ++pieces;
    return go_on;
  };
  auto exchange = client_.Send(To(upstream.port()), recorder);
  RunUntil([&] { return pieces == 1; });
  RunFor(std::chrono::milliseconds(300));
  // Paused: nothing more was handed on, and the upstream is held back by the full sockets.
  EXPECT_EQ(pieces, 1u);
  EXPECT_LT(sent.load(), total / 4);
  go_on = true;
  exchange.ResumeBody();
  RunUntil([&] { return recorder->done; });
  ASSERT_FALSE(recorder->error) << recorder->error->message;
  EXPECT_EQ(recorder->body.size(), total);
}

TEST_F(UpstreamClientTest, InformationalAnswersComeBeforeTheFinalOne) {
  ScriptedUpstream upstream([](PeerConnection& peer) {
    if (!peer.ReadRequest()) return;
    peer.Write("HTTP/1.1 100 Continue\r\n\r\n");
    peer.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
               "2\r\nok\r\n0\r\nX-Sum: 7\r\n\r\n");
  });
  auto got = Exchange(To(upstream.port()));
  ASSERT_FALSE(got->error) << got->error->message;
  EXPECT_EQ(got->informational, std::vector<int>{100});
  EXPECT_EQ(got->body, "ok");
  EXPECT_EQ(got->trailers->Get("X-Sum"), "7");
}

TEST_F(UpstreamClientTest, SwitchedConnectionIsHandedOverRaw) {
  ScriptedUpstream upstream([](PeerConnection& peer) {
    if (!peer.ReadRequest()) return;
    // The first frame comes in the same write as the head.
    peer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n"
               "\r\nhello");
    for (std::string bytes = peer.ReadSome(); !bytes.empty(); bytes = peer.ReadSome()) {
      peer.Write("echo:" + bytes);
    }
  });
  UpstreamRequest request = To(upstream.port());
  request.headers.Add("Connection", "Upgrade");
  request.headers.Add("Upgrade", "echo");
  auto recorder = std::make_shared<Recorder>();
  std::string received;
  std::optional<std::optional<std::string>> closed;
  UpstreamTunnel kept;
  recorder->on_upgraded = [&](UpstreamHead, UpstreamTunnel tunnel) {
    kept = tunnel;
    tunnel.Start({.on_data =
                      [&](std::string_view bytes) {
                        received.append(bytes);
                        return true;
                      },
                  .on_close = [&](std::optional<std::string> why) { closed = why; },
                  .on_drained = nullptr});
  };
  client_.Send(std::move(request), recorder);
  RunUntil([&] { return received == "hello"; });
  EXPECT_EQ(recorder->head->status, 101);
  kept.Write("ping");
  RunUntil([&] { return received == "helloecho:ping"; });
  kept.Close();
  EXPECT_FALSE(kept.Write("after close"));
  EXPECT_FALSE(closed.has_value());
  EXPECT_EQ(client_.Idle(), 0u);
}

TEST_F(UpstreamClientTest, CanceledExchangeIsToldSoAndItsConnectionDropped) {
  ScriptedUpstream upstream([](PeerConnection& peer) {
    if (!peer.ReadRequest()) return;
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
    peer.ReadSome();
  });
  auto recorder = std::make_shared<Recorder>();
  auto exchange = client_.Send(To(upstream.port()), recorder);
  RunUntil([&] { return recorder->body == "half"; });
  exchange.Cancel();
  EXPECT_FALSE(recorder->done);  // told later, not from within Cancel
  RunUntil([&] { return recorder->done; });
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->failure, UpstreamFailure::kCanceled);
  EXPECT_EQ(client_.Idle(), 0u);
}

TEST_F(UpstreamClientTest, AClientGoneWithExchangesUnderWayLetsThemGoUntold) {
  ScriptedUpstream upstream([](PeerConnection& peer) {
    if (!peer.ReadRequest()) return;
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
    peer.ReadSome();
  });
  auto recorder = std::make_shared<Recorder>();
  {
    UpstreamClient client(io_);
    client.Send(To(upstream.port()), recorder);
    RunUntil([&] { return recorder->body == "half"; });
  }
  // What the loop still held of the exchange runs without effect: the receiver is neither
  // told anything nor held.
  RunFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(recorder->done);
  EXPECT_EQ(recorder.use_count(), 1);
}

TEST_F(UpstreamClientTest, ForwardProxyGetsTheAbsoluteForm) {
  std::optional<PeerRequest> seen;
  std::mutex mu;
  ScriptedUpstream proxy([&](PeerConnection& peer) {
    auto request = peer.ReadRequest();
    if (!request) return;
    {
      std::lock_guard lock(mu);
      seen = request;
    }
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  UpstreamRequest request = To(8080, "/path?q=1");
  request.host = "origin.test";
  request.proxy = UpstreamProxy{"127.0.0.1", proxy.port(), "Basic dTpw"};
  auto got = Exchange(request);
  ASSERT_FALSE(got->error) << got->error->message;
  std::lock_guard lock(mu);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "http://origin.test:8080/path?q=1");
  EXPECT_EQ(seen->Header("Host"), "origin.test:8080");
  EXPECT_EQ(seen->Header("Proxy-Authorization"), "Basic dTpw");
}

// TLS upstreams: a CA, a server certificate for "upstream.test", and two client certificates.
class UpstreamTlsTest : public UpstreamClientTest {
 protected:
  UpstreamTlsTest() {
    ca_key_ = test_support::pki::NewEcKey();
    ca_ = test_support::pki::NewCertificate({.common_name = "Test CA", .ca = true}, ca_key_.get());
    ca_file_ = Write("ca.pem", test_support::pki::CertificatePem(ca_.get()));
    server_key_ = test_support::pki::NewEcKey();
    server_cert_ = test_support::pki::NewCertificate(
        {.common_name = "upstream.test", .dns_names = {"upstream.test", "alias.test"},
         .issuer = ca_.get(), .issuer_key = ca_key_.get(), .serial = 2},
        server_key_.get());
    server_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(server_, server_cert_.get());
    SSL_CTX_use_PrivateKey(server_, server_key_.get());
    // Asks for a client certificate without checking it: the script reports what came.
    SSL_CTX_set_verify(server_, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  }
  ~UpstreamTlsTest() override { SSL_CTX_free(server_); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = temp_.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  KeyPair ClientPair(const std::string& name) {
    auto key = test_support::pki::NewEcKey();
    auto cert = test_support::pki::NewCertificate({.common_name = name}, key.get());
    auto pair = LoadKeyPair(Write(name + ".crt", test_support::pki::CertificatePem(cert.get())),
                            Write(name + ".key", test_support::pki::Pkcs8Pem(key.get())));
    EXPECT_TRUE(pair.has_value());
    return *pair;
  }

  UpstreamRequest TlsTo(int port, UpstreamTls tls) {
    UpstreamRequest request = To(port);
    tls.ca_file = ca_file_;
    if (tls.server_name.empty()) tls.server_name = "upstream.test";
    request.tls = tls;
    return request;
  }

  // Answers each request with the common name of the client's certificate.
  static void AnswerClientName(PeerConnection& peer) {
    while (auto request = peer.ReadRequest()) {
      const std::string name = peer.ClientCommonName();
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(name.size()) +
                 "\r\n\r\n" + name);
    }
  }

  test_support::TempDir temp_;
  test_support::pki::Key ca_key_, server_key_;
  test_support::pki::Cert ca_, server_cert_;
  std::string ca_file_;
  SSL_CTX* server_ = nullptr;
};

TEST_F(UpstreamTlsTest, EachConnectionPresentsItsOwnClientCertificate) {
  ScriptedUpstream upstream(AnswerClientName, server_);
  const KeyPair first = ClientPair("client-one");
  const KeyPair second = ClientPair("client-two");
  std::vector<std::string> seen;
  for (const KeyPair* pair : {&first, &second, &first, static_cast<const KeyPair*>(nullptr)}) {
    UpstreamTls tls;
    if (pair != nullptr) tls.client_certificate = *pair;
    auto got = Exchange(TlsTo(upstream.port(), tls));
    ASSERT_FALSE(got->error) << got->error->message;
    seen.push_back(got->body);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"client-one", "client-two", "client-one", ""}));
  // The third request went on the first one's kept-alive connection.
  EXPECT_EQ(upstream.Connections(), 3);
}

// Connections are pooled by the certificate's content, not by where its pair was loaded: the
// same files loaded twice share a connection, and a pair loaded after another was freed (its
// memory likely taken again) is never handed that one's connections.
TEST_F(UpstreamTlsTest, ClientCertificatesArePooledByTheirContent) {
  ScriptedUpstream upstream(AnswerClientName, server_);
  const auto load = [this](const std::string& name) {
    auto pair = LoadKeyPair(temp_.path() + "/" + name + ".crt", temp_.path() + "/" + name + ".key");
    EXPECT_TRUE(pair.has_value());
    return pair ? *pair : KeyPair();
  };
  const auto name_seen = [&](const KeyPair& pair) {
    UpstreamTls tls;
    tls.client_certificate = pair;
    auto got = Exchange(TlsTo(upstream.port(), tls));
    EXPECT_FALSE(got->error) << got->error->message;
    return got->body;
  };
  ClientPair("client-two");  // its files written, its pair freed at once
  {
    const KeyPair first = ClientPair("client-one");
    const KeyPair reloaded = load("client-one");
    ASSERT_NE(first.impl(), reloaded.impl());
    EXPECT_EQ(first.Fingerprint(), reloaded.Fingerprint());
    EXPECT_EQ(name_seen(first), "client-one");
    EXPECT_EQ(name_seen(reloaded), "client-one");
    EXPECT_EQ(upstream.Connections(), 1);
  }
  const KeyPair second = load("client-two");  // most likely where `first` was
  EXPECT_NE(second.Fingerprint(), load("client-one").Fingerprint());
  EXPECT_EQ(name_seen(second), "client-two");
  EXPECT_EQ(upstream.Connections(), 2);
}

TEST_F(UpstreamTlsTest, CertificateChecks) {
  ScriptedUpstream upstream(AnswerClientName, server_);
  struct Case {
    std::string name;
    UpstreamTls tls;
    bool passes;
  };
  UpstreamTls wrong_name{.server_name = "other.test"};
  UpstreamTls alias{.server_name = "alias.test"};
  UpstreamTls alias_by_common_name{.server_name = "alias.test", .check_common_name = true};
  UpstreamTls unchecked{.server_name = "other.test", .verify_peer = false};
  const std::vector<Case> cases = {
      {"right name", UpstreamTls{}, true},
      {"wrong name", wrong_name, false},
      {"alternative name", alias, true},
      {"alternative name but common name asked", alias_by_common_name, false},
      {"unchecked", unchecked, true},
  };
  for (const auto& c : cases) {
    auto got = Exchange(TlsTo(upstream.port(), c.tls));
    EXPECT_EQ(!got->error.has_value(), c.passes)
        << c.name << ": " << (got->error ? got->error->message : "passed");
    if (!c.passes && got->error) {
      EXPECT_EQ(got->error->failure, UpstreamFailure::kTls) << c.name;
    }
    if (c.tls.check_common_name && got->error) {
      // After the "upstream <address>: " every failure starts with.
      EXPECT_TRUE(got->error->message.ends_with(
          ": certificate had CN upstream.testexpected alias.test"))
          << got->error->message;
    }
  }
  // An unknown root fails too.
  UpstreamRequest untrusted = TlsTo(upstream.port(), {});
  auto other_key = test_support::pki::NewEcKey();
  auto other_ca = test_support::pki::NewCertificate({.common_name = "Other", .ca = true},
                                                    other_key.get());
  untrusted.tls->ca_file = Write("other.pem", test_support::pki::CertificatePem(other_ca.get()));
  auto got = Exchange(untrusted);
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->failure, UpstreamFailure::kTls);
}

TEST_F(UpstreamTlsTest, TlsThroughAForwardProxyTunnel) {
  std::optional<PeerRequest> connect;
  std::mutex mu;
  SSL_CTX* server = server_;
  ScriptedUpstream proxy([&](PeerConnection& peer) {
    auto request = peer.ReadRequest();
    if (!request) return;
    {
      std::lock_guard lock(mu);
      connect = request;
    }
    if (request->Header("Proxy-Authorization") != "Basic ok") {
      peer.Write("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    peer.Write("HTTP/1.1 200 Connection established\r\n\r\n");
    if (peer.StartTls(server)) AnswerClientName(peer);
  });
  UpstreamRequest request = TlsTo(443, {});
  request.host = "upstream.test";
  request.proxy = UpstreamProxy{"127.0.0.1", proxy.port(), "Basic ok"};
  request.tls->client_certificate = ClientPair("through-proxy");
  auto got = Exchange(request);
  ASSERT_FALSE(got->error) << got->error->message;
  EXPECT_EQ(got->body, "through-proxy");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(connect->method, "CONNECT");
    EXPECT_EQ(connect->target, "upstream.test:443");
  }
  request.proxy->authorization = "Basic wrong";
  got = Exchange(request);
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->failure, UpstreamFailure::kProxy);
  EXPECT_NE(got->error->message.find("407"), std::string::npos);
}

// Bytes an upstream sends on a kept-alive connection while it waits in the pool are no answer
// to the next request: that request goes out on another connection. The loop does not run
// while they arrive, so only the kernel knows of them when the connection is taken.
TEST_F(UpstreamClientTest, BytesThatCameWhileIdleAreNeverAnAnswer) {
  ScriptedUpstream upstream([](PeerConnection& peer) {
    while (auto request = peer.ReadRequest()) {
      if (request->target != "/first") {
        peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        continue;
      }
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL");
    }
  });
  auto first = Exchange(To(upstream.port(), "/first"));
  ASSERT_FALSE(first->error) << first->error->message;
  EXPECT_EQ(first->body, "first");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto next = Exchange(To(upstream.port(), "/next"));
  ASSERT_FALSE(next->error) << next->error->message;
  EXPECT_EQ(next->body, "ok");
  EXPECT_EQ(client_.Dialled(), 2u);
}

// Bytes that wait on a connection when it goes back to the pool are read at once, and that
// read's completion is queued; a request sent before it runs (here from the end of the answer,
// on the loop, as a proxied client's next request may be) must not take the connection, though
// the kernel no longer holds the bytes.
TEST_F(UpstreamClientTest, BytesReadJustAsTheConnectionWasPooledAreNeverAnAnswer) {
  std::atomic<bool> stray_sent{false};
  ScriptedUpstream upstream([&](PeerConnection& peer) {
    while (auto request = peer.ReadRequest()) {
      if (request->target != "/first") {
        peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        continue;
      }
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL");
      stray_sent = true;
    }
  });
  // The first answer is held at its body, so that its connection is pooled only once the
  // stray bytes are there.
  auto first = std::make_shared<Recorder>();
  bool go_on = false;
  first->on_body = [&](std::string_view) { return go_on; };
  auto next = std::make_shared<Recorder>();
  first->on_end = [&] { client_.Send(To(upstream.port(), "/next"), next); };
  auto exchange = client_.Send(To(upstream.port(), "/first"), first);
  RunUntil([&] { return first->body == "first" && stray_sent; });
  // The loop (kept waiting by a timer: nothing else of it is under way) sees the bytes come (on
  // loopback they are in the socket once written), and so tries the connection's next read at
  // once.
  boost::asio::steady_timer pause(io_, std::chrono::milliseconds(20));
  bool paused = false;
  pause.async_wait([&](boost::system::error_code) { paused = true; });
  RunUntil([&] { return paused; });
  go_on = true;
  exchange.ResumeBody();
  RunUntil([&] { return next->done; });
  ASSERT_FALSE(first->error) << first->error->message;
  ASSERT_FALSE(next->error) << next->error->message;
  EXPECT_EQ(next->body, "ok");
  EXPECT_EQ(client_.Dialled(), 2u);
}

// An exchange without a header_timeout of its own waits for a head no longer than its
// client's head_wait_limit.
TEST_F(UpstreamClientTest, AHeadIsWaitedForNoLongerThanTheClientsLimit) {
  ScriptedUpstream silent([](PeerConnection& peer) {
    peer.ReadRequest();
    peer.ReadSome();  // until the client gives up
  });
  UpstreamClientOptions options;
  options.head_wait_limit = std::chrono::milliseconds(300);
  UpstreamClient client(io_, options);
  auto recorder = std::make_shared<Recorder>();
  client.Send(To(silent.port()), recorder);
  RunUntil([&] { return recorder->done; });
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->failure, UpstreamFailure::kHeaderTimeout);
  EXPECT_NE(recorder->error->message.find("timeout awaiting response headers"), std::string::npos);
}

}  // namespace
}  // namespace orv::platform::http
