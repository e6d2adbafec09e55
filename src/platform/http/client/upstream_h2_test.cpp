// The upstream client's HTTP/2 against a real HTTP/2 server (nginx), which tells in its answers
// the protocol it served ($server_protocol) and the connection it served on ($connection).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/http/client/upstream_client.hpp"
#include "tests/support/nginx_server.hpp"
#include "tests/support/platform/scripted_upstream.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::platform::http {
namespace {

using test_support::NginxServer;
using test_support::PeerConnection;
using test_support::ScriptedUpstream;

// Keeps what the client reports about one exchange, for the test to read afterwards. A clean end
// and a failure both set `done`, so a wait on `done` finishes either way and the tests look at
// `error` before the rest.
struct Answer : UpstreamReceiver {
  std::optional<UpstreamHead> head;
  std::string body;
  // Set by every clean end, with or without trailer fields, so a value here shows that OnEnd ran
  // and not that a trailer came.
  std::optional<Headers> trailers;
  std::optional<UpstreamError> error;
  int drained = 0;
  bool done = false;
  // Decides OnBody's answer; unset: always go on.
  std::function<bool(std::string_view)> on_body;
  std::function<void()> on_drained;

  void OnHead(UpstreamHead h) override { head = std::move(h); }
  bool OnBody(std::string_view piece) override {
    body.append(piece);
    // The piece is kept before the hook is asked, so a hook that answers false to pause the body
    // loses nothing from `body`.
    return on_body ? on_body(piece) : true;
  }
  void OnEnd(Headers t) override {
    trailers = std::move(t);
    done = true;
  }
  void OnError(UpstreamError e) override {
    error = std::move(e);
    done = true;
  }
  void OnBodyDrained() override {
    ++drained;
    if (on_drained) on_drained();
  }
  // Gives an empty string while no head has come, so a comparison in a test fails instead of
  // reading an unset head.
  std::string Field(std::string_view name) const {
    return head ? std::string(head->headers.Get(name)) : std::string();
  }
};

// Pieces of a text no shorter than `size` that tell where they are (a dropped or reordered
// piece shows).
std::string Numbered(std::size_t size) {
  // The text runs "0,1,2," and so on, and may pass `size` by part of the last number: Numbered(5)
  // gives the six characters "0,1,2,". Callers that need an exact length cut it with substr.
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
  return text;
}

// An HTTP/1.1 upstream behind nginx that answers each request with its body.
void EchoBodies(PeerConnection& peer) {
  // Loops so that one connection can serve several requests, until ReadRequest gives nothing more.
  while (auto request = peer.ReadRequest()) {
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request->body.size()) +
               "\r\n\r\n" + request->body);
  }
}

// 3,145,745 bytes: an odd size is no multiple of a power-of-two buffer, so the last piece read
// from one is a short one.
constexpr std::size_t kBigFile = 3 * 1024 * 1024 + 17;

// nginx over TLS with (`http2`) or without HTTP/2: "/hello", "/echo" (through the echo
// upstream), "/files/big" and "/trailers"; `extra` goes into the server block.
std::string ServerBlock(bool http2, int echo_port, const std::string& extra = "") {
  // With `always` nginx adds the two fields to error answers as well, not just to successful ones.
  const std::string tell =
      "add_header X-Protocol $server_protocol always; add_header X-Connection $connection always;";
  // {port} and {dir} are left in the text as placeholders. The body limit is raised because nginx
  // refuses bodies above 1 MiB by default, and the large-body test posts 5 MiB.
  return "server {\n"
         "  listen 127.0.0.1:{port} ssl" + std::string(http2 ? " http2" : "") + ";\n"
         "  ssl_certificate {dir}/server.crt; ssl_certificate_key {dir}/server.key;\n"
         "  client_max_body_size 64m;\n" + extra + "\n"
         "  location = /hello { " + tell + " return 200 \"hello\"; }\n"
         "  location = /trailers { " + tell + " add_trailer X-Checksum abc; return 200 \"body\"; }\n"
         "  location /files/ { " + tell + " root {dir}; }\n"
         "  location = /echo { " + tell + " proxy_pass http://127.0.0.1:" +
         std::to_string(echo_port) + "; }\n"
         "}\n";
}

// Runs the client on the test's own thread: what is queued on `io_` moves only inside RunUntil, so
// a test can send several requests and set its hooks before any queued work runs.
class UpstreamHttp2Test : public ::testing::Test {
 protected:
  // Certificates made by a CA of the test's own, and the big file nginx serves.
  static void Prepare(const std::string& dir) {
    test_support::MakeTestCertificates(dir);
    std::filesystem::create_directories(dir + "/files");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before Prepare returns.
    std::ofstream(dir + "/files/big") << Numbered(kBigFile).substr(0, kBigFile);
  }

  // Turns `io_` in slices of 5 ms and asks `until` between them. After 30 seconds the ASSERT
  // records a failure but leaves only this function; the calling test goes on, so it still has to
  // check what it waited for.
  void RunUntil(const std::function<bool()>& until) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!until()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "never happened";
      // An io_context that ran out of work stays stopped, and run_for would then return at once
      // without handling anything queued since.
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
  }

  // Builds a GET-like plain request to the given server. The CA file comes from that server's own
  // directory, so with two servers running each is checked against its own certificates.
  UpstreamRequest To(const NginxServer& nginx, std::string target, bool offer_http2 = true) {
    UpstreamRequest request;
    request.host = "127.0.0.1";
    request.port = nginx.port();
    request.target = std::move(target);
    request.tls = UpstreamTls{.ca_file = nginx.dir() + "/ca.crt", .offer_http2 = offer_http2};
    request.headers.Set("Host", "localhost");
    return request;
  }

  // Hands over every request before waiting, so they are all under way together. The answers come
  // back in the order of the requests, and failed ones count as finished.
  std::vector<std::shared_ptr<Answer>> SendAll(std::vector<UpstreamRequest> requests) {
    std::vector<std::shared_ptr<Answer>> answers;
    for (auto& request : requests) {
      answers.push_back(std::make_shared<Answer>());
      client_.Send(std::move(request), answers.back());
    }
    RunUntil([&] {
      for (const auto& answer : answers) {
        if (!answer->done) return false;
      }
      return true;
    });
    return answers;
  }

  // Members are destroyed in reverse order: `client_` refers to `io_` and has to be declared after
  // it to go first.
  ScriptedUpstream echo_{ScriptedUpstream::Script(EchoBodies)};
  boost::asio::io_context io_;
  UpstreamClient client_{io_};
};

// The hundred requests are handed over before a connection is up, so they have to wait for the one
// being dialled instead of each dialling its own.
TEST_F(UpstreamHttp2Test, ConcurrentRequestsShareOneHttp2Connection) {
  NginxServer nginx(ServerBlock(true, echo_.port()), Prepare);
  std::vector<UpstreamRequest> requests;
  for (int i = 0; i < 100; ++i) requests.push_back(To(nginx, "/hello"));
  const auto answers = SendAll(std::move(requests));
  std::set<std::string> connections;
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer->error) << answer->error->message;
    EXPECT_EQ(answer->head->status, 200);
    // The version is major times ten plus minor: 20 for HTTP/2.0, as 11 stands for HTTP/1.1 in the
    // next test.
    EXPECT_EQ(answer->head->version, 20);
    EXPECT_EQ(answer->Field("X-Protocol"), "HTTP/2.0");
    EXPECT_EQ(answer->body, "hello");
    connections.insert(answer->Field("X-Connection"));
  }
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_EQ(client_.Dialled(), 1u);
  // Names as an HTTP/1.1 upstream spells them, no pseudo-fields.
  bool content_type_seen = false;
  for (const auto& field : answers[0]->head->headers.All()) {
    EXPECT_NE(field.name.front(), ':');
    // HTTP/2 carries field names in lower case, so finding this spelling shows that the client
    // restored the capitals.
    content_type_seen |= field.name == "Content-Type";
  }
  EXPECT_TRUE(content_type_seen);

  // Later requests take the same connection.
  const auto later = SendAll({To(nginx, "/hello")});
  EXPECT_EQ(later[0]->Field("X-Connection"), *connections.begin());
  EXPECT_EQ(client_.Dialled(), 1u);
}

// HTTP/1.1 is reached from both sides of the TLS negotiation: once the server lacks HTTP/2, once
// the client leaves it out of its offer.
TEST_F(UpstreamHttp2Test, UpstreamsWithoutHttp2AndRequestsNotOfferingItStayOnHttp11) {
  NginxServer only_http11(ServerBlock(false, echo_.port()), Prepare);
  NginxServer both(ServerBlock(true, echo_.port()), Prepare);
  const struct {
    const char* name;
    const NginxServer& nginx;
    bool offer;
  } cases[] = {
      {"upstream offers http/1.1 only", only_http11, true},
      {"h2 not offered", both, false},
  };
  for (const auto& c : cases) {
    std::vector<UpstreamRequest> requests;
    for (int i = 0; i < 4; ++i) requests.push_back(To(c.nginx, "/hello", c.offer));
    const auto answers = SendAll(std::move(requests));
    for (const auto& answer : answers) {
      ASSERT_FALSE(answer->error) << c.name << ": " << answer->error->message;
      EXPECT_EQ(answer->Field("X-Protocol"), "HTTP/1.1") << c.name;
      EXPECT_EQ(answer->head->version, 11) << c.name;
      EXPECT_EQ(answer->body, "hello") << c.name;
    }
    // And kept alive as ever: the next request dials nothing.
    const auto dialled = client_.Dialled();
    const auto again = SendAll({To(c.nginx, "/hello", c.offer)});
    EXPECT_EQ(again[0]->Field("X-Protocol"), "HTTP/1.1") << c.name;
    // The client is shared by both cases, so its count keeps growing; only the difference from
    // just before this request matters.
    EXPECT_EQ(client_.Dialled(), dialled) << c.name;
  }
}

TEST_F(UpstreamHttp2Test, LargeBodiesStreamBothWaysUnderFlowControl) {
  NginxServer nginx(ServerBlock(true, echo_.port()), Prepare);
  const std::string sent = Numbered(5 * 1024 * 1024);

  // A streamed body fed a piece at a time, each once the one before has gone out; the answer
  // taken by a receiver that pauses now and then.
  UpstreamRequest streamed = To(nginx, "/echo");
  streamed.method = "POST";
  streamed.streamed_body = true;
  // The length is announced ahead of the pieces. RefusedRequest accepts a body_length only
  // together with streamed_body.
  streamed.body_length = sent.size();
  auto answer = std::make_shared<Answer>();
  UpstreamExchange exchange = client_.Send(std::move(streamed), answer);
  std::size_t at = 0;
  // Writes the next 100,000 bytes and ends the body after the last piece: 5,242,880 bytes make 52
  // full pieces and one of 42,880. The check at the top makes the drain report after the last
  // piece harmless.
  const auto feed = [&] {
    if (at >= sent.size()) return;
    const std::size_t size = std::min<std::size_t>(100'000, sent.size() - at);
    exchange.WriteBody(sent.substr(at, size));
    at += size;
    if (at == sent.size()) exchange.EndBody();
  };
  answer->on_drained = feed;
  int pieces = 0;
  // Every seventh piece pauses the body by answering false. The resume is posted, not called here,
  // so that it runs only after this hook has returned and the pause has taken hold.
  answer->on_body = [&](std::string_view) {
    if (++pieces % 7 != 0) return true;
    boost::asio::post(io_, [&] { exchange.ResumeBody(); });
    return false;
  };
  // Only the first piece is written by hand; each later one is written from OnBodyDrained.
  feed();
  RunUntil([&] { return answer->done; });
  ASSERT_TRUE(answer->done) << nginx.ErrorLog();
  ASSERT_FALSE(answer->error) << answer->error->message;
  EXPECT_EQ(answer->Field("X-Protocol"), "HTTP/2.0");
  // Many drain reports show that the body went out piece by piece, not gathered into one write.
  EXPECT_GT(answer->drained, 10);
  EXPECT_EQ(answer->body.size(), sent.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 5 MiB.
  EXPECT_TRUE(answer->body == sent);

  // A whole body, and a file larger than every window, on the same connection.
  UpstreamRequest whole = To(nginx, "/echo");
  whole.method = "POST";
  whole.body = sent.substr(0, 1'500'000);
  const auto answers = SendAll({std::move(whole), To(nginx, "/files/big")});
  ASSERT_FALSE(answers[0]->error) << answers[0]->error->message;
  EXPECT_TRUE(answers[0]->body == sent.substr(0, 1'500'000));
  ASSERT_FALSE(answers[1]->error) << answers[1]->error->message;
  EXPECT_TRUE(answers[1]->body == Numbered(kBigFile).substr(0, kBigFile));
  EXPECT_EQ(client_.Dialled(), 1u);
}

TEST_F(UpstreamHttp2Test, AConnectionFullOfStreamsLeavesMoreToANewOne) {
  // Four streams at once on a connection; four answers left unread hold theirs open.
  NginxServer nginx(ServerBlock(true, echo_.port(), "http2_max_concurrent_streams 4;"), Prepare);
  // The server's settings open an HTTP/2 connection, so once this answer is in, the client has
  // been told the limit of four streams.
  const auto first = SendAll({To(nginx, "/hello")});
  ASSERT_FALSE(first[0]->error) << first[0]->error->message;
  std::vector<std::shared_ptr<Answer>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_shared<Answer>());
    // Refuses every piece and never resumes, so the file cannot finish and its stream stays open.
    held.back()->on_body = [](std::string_view) { return false; };
    client_.Send(To(nginx, "/files/big"), held.back());
  }
  // A head from each of the four shows that all the streams are open at nginx before more requests
  // are sent.
  RunUntil([&] {
    for (const auto& answer : held) {
      if (!answer->head) return false;
    }
    return true;
  });
  const auto more = SendAll({To(nginx, "/hello"), To(nginx, "/hello")});
  for (const auto& answer : more) {
    ASSERT_FALSE(answer->error) << answer->error->message;
    EXPECT_NE(answer->Field("X-Connection"), first[0]->Field("X-Connection"));
  }
  // The two extra requests share the second connection, so the overflow does not cost one
  // connection per request.
  EXPECT_EQ(more[0]->Field("X-Connection"), more[1]->Field("X-Connection"));
  EXPECT_EQ(client_.Dialled(), 2u);
  for (const auto& answer : held) EXPECT_FALSE(answer->done);
}

TEST_F(UpstreamHttp2Test, TrailersArriveAtTheEnd) {
  NginxServer nginx(ServerBlock(true, echo_.port()), Prepare);
  const auto answers = SendAll({To(nginx, "/trailers")});
  ASSERT_FALSE(answers[0]->error) << answers[0]->error->message;
  EXPECT_EQ(answers[0]->body, "body");
  ASSERT_TRUE(answers[0]->trailers);
  // The value is the real proof, since `trailers` is also set when none came.
  EXPECT_EQ(answers[0]->trailers->Get("X-Checksum"), "abc");
}

TEST_F(UpstreamHttp2Test, RequestsLeftUnprocessedByAGoawayAreSentOnANewConnection) {
  // nginx ends a connection with GOAWAY after ten requests: of fifteen sent at once, five are
  // refused there and sent again on a second connection.
  NginxServer nginx(ServerBlock(true, echo_.port(), "keepalive_requests 10;"), Prepare);
  std::vector<UpstreamRequest> requests;
  for (int i = 0; i < 15; ++i) requests.push_back(To(nginx, "/hello"));
  const auto answers = SendAll(std::move(requests));
  std::set<std::string> connections;
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer->error) << answer->error->message;
    // The receiver appends what it gets, so an answer delivered twice to a request sent again
    // would show as "hellohello".
    EXPECT_EQ(answer->body, "hello");
    connections.insert(answer->Field("X-Connection"));
  }
  EXPECT_EQ(connections.size(), 2u);
  EXPECT_EQ(client_.Dialled(), 2u);
}

TEST_F(UpstreamHttp2Test, ACanceledStreamLeavesItsConnectionToTheOthers) {
  NginxServer nginx(ServerBlock(true, echo_.port()), Prepare);
  auto big = std::make_shared<Answer>();
  UpstreamExchange exchange = client_.Send(To(nginx, "/files/big"), big);
  // Cancels from inside the body callback, while the client is still delivering a piece.
  // `exchange` is captured by reference and has to outlive the wait below.
  big->on_body = [&](std::string_view) {
    exchange.Cancel();
    return false;
  };
  RunUntil([&] { return big->done; });
  ASSERT_TRUE(big->error);
  EXPECT_EQ(big->error->failure, UpstreamFailure::kCanceled);
  const auto next = SendAll({To(nginx, "/hello"), To(nginx, "/hello")});
  for (const auto& answer : next) {
    ASSERT_FALSE(answer->error) << answer->error->message;
    EXPECT_EQ(answer->body, "hello");
  }
  // A canceled request still ends through OnError; the single dial shows that only its stream was
  // given up.
  EXPECT_EQ(client_.Dialled(), 1u);
}

TEST_F(UpstreamHttp2Test, AHeadWaitedForTooLongFailsItsStreamOnly) {
  // Reads the request and writes nothing, so nginx has no head to pass on and the 300 ms limit
  // must run out.
  ScriptedUpstream silent([](PeerConnection& peer) { peer.ReadRequest(); peer.ReadSome(); });
  NginxServer nginx(ServerBlock(true, silent.port()), Prepare);
  UpstreamRequest slow = To(nginx, "/echo");
  slow.header_timeout = std::chrono::milliseconds(300);
  const auto answers = SendAll({std::move(slow), To(nginx, "/hello")});
  ASSERT_TRUE(answers[0]->error);
  EXPECT_EQ(answers[0]->error->failure, UpstreamFailure::kHeaderTimeout);
  ASSERT_FALSE(answers[1]->error) << answers[1]->error->message;
  const auto after = SendAll({To(nginx, "/hello")});
  ASSERT_FALSE(after[0]->error) << after[0]->error->message;
  // A request sent after the timeout still lands on the same connection, so the timeout closed the
  // stream and not the connection.
  EXPECT_EQ(after[0]->Field("X-Connection"), answers[1]->Field("X-Connection"));
  EXPECT_EQ(client_.Dialled(), 1u);
}

TEST_F(UpstreamHttp2Test, AConnectionThatBreaksFailsItsStreams) {
  // The upstream behind nginx never answers; nginx then goes away under the request.
  ScriptedUpstream silent([](PeerConnection& peer) { peer.ReadRequest(); peer.ReadSome(); });
  auto nginx = std::make_unique<NginxServer>(ServerBlock(true, silent.port()), Prepare);
  auto answer = std::make_shared<Answer>();
  client_.Send(To(*nginx, "/echo"), answer);
  // Waits until nginx has passed the request on. Stopping it earlier could test a failed dial
  // instead of an open stream losing its connection.
  RunUntil([&] { return silent.Connections() > 0; });
  nginx.reset();
  RunUntil([&] { return answer->done; });
  ASSERT_TRUE(answer->error);
  EXPECT_EQ(answer->error->failure, UpstreamFailure::kConnection);
}

}  // namespace
}  // namespace orv::platform::http
