// The server's HTTP/2 on TLS listeners that offer it, driven by curl (which speaks h2 and
// prints the protocol each transfer used).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "platform/http/server/server.hpp"
#include "platform/http/client/upstream_client.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::platform::http {
namespace {

// Each test calls Serve first, which puts the server on thread_ and routes requests to Handle;
// curl then runs against it as a separate process. What Handle records is shared with the test's
// own thread, hence mu_ and the atomic.
class Http2ServerTest : public ::testing::Test {
 protected:
  Http2ServerTest() { files_ = test_support::MakeTestCertificates(dir_.path()); }
  // Stop has to come before join, since thread_ sits inside server_->Serve until then. Both checks
  // cover a test whose Serve gave up early. Joining here, ahead of the members' destruction, keeps
  // Handle from using members already gone.
  ~Http2ServerTest() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  void Serve(bool offer_http2, ServerOptions options = {}) {
    auto pair = LoadKeyPair(files_.server_cert, files_.server_key);
    ASSERT_TRUE(pair) << pair.error().message;
    TlsOptions tls;
    tls.certificates.push_back({"localhost", *pair});
    tls.offer_http2 = offer_http2;
    // Port 0 lets the system pick a free port; Url and Resolve ask server_->Port() for it.
    auto server = Server::Listen("127.0.0.1", 0, options, tls);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    thread_ = std::thread([this] {
      (void)server_->Serve([this](Request& request, Response& response) { Handle(request, response); });
    });
  }

  void Handle(Request& request, Response& response) {
    {
      // The block releases mu_ before the paths are told apart: /hang locks it again, and a
      // std::mutex must not be locked twice by one thread.
      std::lock_guard lock(mu_);
      // remote_addr includes the client's port, so a second connection would add a second entry.
      peers_.insert(request.remote_addr);
      ++requests_;
    }
    if (request.path == "/echo") {
      response.Header().Set("X-Version", std::to_string(request.version));
      response.Write(request.body);
    } else if (request.path == "/stream") {
      response.StartStream([](std::shared_ptr<StreamWriter> writer) {
        for (int i = 0; i < 5; ++i) writer->Write("piece" + std::to_string(i) + ";");
        writer->Close();
      });
    } else if (request.path == "/hang") {
      // Never answered: the client's leaving is all that is told.
      auto completion = response.AnswerLater();
      completion->OnClientGone([this] { left_ = true; });
      std::lock_guard lock(mu_);
      // Kept with the fixture, so the completion outlives this call and the answer stays awaited.
      hanging_.push_back(completion);
    } else if (request.path == "/big") {
      // 4 MiB is far beyond HTTP/2's initial window of 65,535 bytes, so a client that stops
      // reading leaves the server with bytes still to send.
      response.Write(std::string(4 * 1024 * 1024, 'b'));
    } else if (request.path == "/later") {
      auto completion = response.AnswerLater();
      // The pause lets the handler return first, so the answer is written from another thread
      // afterwards. Header and body must be set before Complete, which declares the answer
      // finished.
      std::thread([completion, &response] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        response.Header().Set("Content-Type", "text/plain");
        response.Write("later");
        completion->Complete();
      }).detach();
    } else {
      response.Write("hello " + std::string(request.headers.Get("Host")) + " " +
                     std::string(request.Query("n")));
    }
  }

  // curl's output (the bodies, then what -w writes per transfer).
  std::string Curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-s", "--cacert", files_.ca_cert};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = test_support::RunProgram(argv);
    // curl exits with 0 for an HTTP error status too (no -f is given), so a 413 passes here; only
    // a failed transfer does not.
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
  }
  std::string Url(const std::string& path) const {
    // The name has to be localhost, the one the certificate was loaded for.
    return "https://localhost:" + std::to_string(server_->Port()) + path;
  }
  std::vector<std::string> Resolve() const {
    // Pins the name to the address listened on, as localhost may otherwise resolve to ::1 first.
    return {"--resolve", "localhost:" + std::to_string(server_->Port()) + ":127.0.0.1"};
  }

  test_support::TempDir dir_;
  test_support::TlsFiles files_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::mutex mu_;
  std::set<std::string> peers_;
  int requests_ = 0;
  std::vector<std::shared_ptr<AnswerCompletion>> hanging_;
  std::atomic<bool> left_{false};
};

TEST_F(Http2ServerTest, ManyStreamsShareOneConnection) {
  Serve(true);
  std::vector<std::string> args = Resolve();
  // With -Z the transfers run in parallel, and without --parallel-immediate curl prefers adding
  // streams to a connection over opening more.
  for (const char* arg : {"--http2", "-Z", "--parallel-max", "50", "-w", "[%{http_version}]\n"}) {
    args.push_back(arg);
  }
  // curl itself expands the range into 50 URLs, n=1 to n=50, and writes the -w text once for each.
  args.push_back(Url("/hello?n=[1-50]"));
  const std::string out = Curl(args);
  int http2 = 0;
  // A transfer over HTTP/1.1 would print [1.1] and not be counted.
  for (std::size_t at = out.find("[2]"); at != std::string::npos; at = out.find("[2]", at + 1)) {
    ++http2;
  }
  EXPECT_EQ(http2, 50) << out;
  // Parallel answers come in no fixed order, so one sample is looked for anywhere in the output.
  EXPECT_NE(out.find("hello localhost:" + std::to_string(server_->Port()) + " 37"),
            std::string::npos)
      << out;
  std::lock_guard lock(mu_);
  EXPECT_EQ(requests_, 50);
  EXPECT_EQ(peers_.size(), 1u);
}

TEST_F(Http2ServerTest, AnswersWholeLaterAndStreamedAndLargeBodies) {
  Serve(true);
  const std::string body_file = dir_.path() + "/body";
  std::string body;
  // Running numbers ("0,1,2,...") instead of one repeated byte make a lost or swapped piece show
  // up as a difference.
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
  // The temporary stream closes at the end of this statement, so the file is complete before curl
  // reads it.
  std::ofstream(body_file) << body;
  const std::string got_file = dir_.path() + "/got";
  auto args = Resolve();
  for (const std::string& arg : {std::string("--http2"), std::string("-D"), dir_.path() + "/head",
                                 std::string("--data-binary"), "@" + body_file, std::string("-o"),
                                 got_file, std::string("-w"), std::string("%{http_version}"),
                                 Url("/echo")}) {
    args.push_back(arg);
  }
  // The body goes to got_file and the head to its own file, which leaves only the -w text here.
  EXPECT_EQ(Curl(args), "2");
  std::stringstream got;
  got << std::ifstream(got_file).rdbuf();
  // Compared as a bool so that a failure prints two sizes, not two bodies of 3 MiB.
  EXPECT_TRUE(got.str() == body) << got.str().size() << " bytes came back of " << body.size();
  std::stringstream head;
  head << std::ifstream(dir_.path() + "/head").rdbuf();
  // Set as X-Version but looked for in lower case, as HTTP/2 sends field names. The 20 is
  // request.version for HTTP/2.
  EXPECT_NE(head.str().find("x-version: 20"), std::string::npos) << head.str();

  auto stream = Resolve();
  stream.insert(stream.end(), {"--http2", Url("/stream"), Url("/later")});
  // Without -Z curl fetches the two URLs one after the other, so the order of the bodies is fixed.
  EXPECT_EQ(Curl(stream), "piece0;piece1;piece2;piece3;piece4;later");
}

TEST_F(Http2ServerTest, HeadsLimitsAndClientsThatLeave) {
  ServerOptions options;
  // The cases below stand on both sides of this limit: a body of exactly 1000 bytes is echoed, one
  // of 2000 is refused.
  options.max_body_bytes = 1000;
  options.read_timeout = std::chrono::seconds(1);
  options.write_timeout = std::chrono::seconds(1);
  Serve(true, options);
  // For the HEAD case with port 54321, "hello localhost:54321 12" has 24 characters, so the head
  // must say content-length: 24.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      // HEAD: the head with the length GET would have, no body.
      {{"-I", "-w", "%{http_code} %{http_version}", Url("/hello?n=12")},
       "content-length: " + std::to_string(("hello localhost:" + std::to_string(server_->Port()) +
                                             " 12").size())},
      {{"--data-binary", std::string(2000, 'x'), "-w", " %{http_code}", Url("/echo")},
       "413 Request Entity Too Large 413"},
      {{"--data-binary", std::string(1000, 'y'), "-w", " %{http_code}", Url("/echo")},
       std::string(1000, 'y') + " 200"},
  };
  for (const auto& c : cases) {
    auto args = Resolve();
    args.push_back("--http2");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string out = Curl(args);
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
  }
  // A client that gives up on an answer still awaited: the handler's completion is told.
  auto args = Resolve();
  // Run without Curl(), which expects exit status 0: here --max-time makes curl give up after a
  // second and fail.
  std::vector<std::string> argv = {"curl", "-s", "--http2", "--max-time", "1", "--cacert",
                                   files_.ca_cert};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(Url("/hang"));
  EXPECT_NE(test_support::RunProgram(argv).status, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The server notices the departure on its own thread, perhaps after curl has exited, so left_ is
  // polled for up to 10 seconds.
  while (!left_ && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(left_);

  // A request whose body stops coming ends its connection at the read time limit (the client
  // here: the upstream client, which speaks h2 too, feeding a body it never ends).
  struct Told : UpstreamReceiver {
    std::optional<UpstreamError> error;
    bool done = false;
    void OnHead(UpstreamHead) override {}
    bool take_nothing = false;  // pauses at the first piece, for good
    bool OnBody(std::string_view) override { return !take_nothing; }
    void OnEnd(Headers) override { done = true; }
    void OnError(UpstreamError e) override {
      // Both endings set done, which stops the waiting loops; only this one sets error, which
      // tells a cut connection from a finished answer.
      error = std::move(e);
      done = true;
    }
  };
  boost::asio::io_context io;
  UpstreamClient client(io);
  UpstreamRequest stalled;
  stalled.host = "127.0.0.1";
  stalled.port = server_->Port();
  stalled.method = "PUT";
  stalled.target = "/echo";
  stalled.tls = UpstreamTls{.server_name = "localhost", .ca_file = files_.ca_cert, .offer_http2 = true};
  stalled.streamed_body = true;
  // Copied before Send moves the original away; the unread request below starts from it.
  const UpstreamRequest stalled_copy = stalled;
  auto told = std::make_shared<Told>();
  UpstreamExchange exchange = client.Send(std::move(stalled), told);
  // Three bytes and no end of body: the server goes on waiting until its one-second read limit.
  exchange.WriteBody("abc");
  const auto started = std::chrono::steady_clock::now();
  while (!told->done && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    // The client only makes progress while this thread runs io. A run that ended for lack of work
    // leaves the context stopped, and run_for would return at once without restart.
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(told->error);
  EXPECT_EQ(told->error->failure, UpstreamFailure::kConnection) << told->error->message;
  // Well below the loop's own 10 seconds, so the one-second limit must have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // A client that takes no more of an answer (its windows stay shut) has its connection ended
  // at the write time limit.
  UpstreamRequest unread = stalled_copy;
  unread.method = "GET";
  unread.target = "/big";
  unread.streamed_body = false;
  auto paused = std::make_shared<Told>();
  // Must be set before io runs again, or the first piece would be accepted.
  paused->take_nothing = true;
  client.Send(std::move(unread), paused);
  const auto asked = std::chrono::steady_clock::now();
  while (!paused->done && std::chrono::steady_clock::now() - asked < std::chrono::seconds(10)) {
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(paused->error);
  EXPECT_EQ(paused->error->failure, UpstreamFailure::kConnection) << paused->error->message;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
}

TEST_F(Http2ServerTest, ClientsOfHttp11AndListenersWithoutHttp2GetHttp11) {
  // Either side alone can keep HTTP/2 from being agreed on: first the client does not offer it,
  // then the listener does not.
  const struct {
    bool offer;
    const char* client;
    const char* version;
  } cases[] = {{true, "--http1.1", "1.1"}, {false, "--http2", "1.1"}};
  for (const auto& c : cases) {
    if (server_) {
      // Serve assigns a new thread to thread_, which would terminate the program if the old one
      // were still joinable. The server is dropped only once its thread has left it.
      server_->Stop();
      thread_.join();
      server_.reset();
    }
    Serve(c.offer);
    auto args = Resolve();
    args.insert(args.end(), {c.client, "-w", " %{http_version}", Url("/hello?n=1")});
    EXPECT_EQ(Curl(args), "hello localhost:" + std::to_string(server_->Port()) + " 1 " +
                              c.version);
  }
}

}  // namespace
}  // namespace orv::platform::http
