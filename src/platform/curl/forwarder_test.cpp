/*
 * Runs Forward against a real HTTP server on the loopback interface and checks both ends: what the
 * target received and what the caller's response holds afterwards. IncomingPost supplies a request
 * full of headers that must be dropped, merged or kept, and each test changes only what it needs.
 * The last test has no server at all and covers the two kinds of failure.
 */
#include "platform/curl/forwarder.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/http/server/server.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::platform::curl {
namespace {

// A target on a free loopback port: records every request and answers it with `answer`.
class Target {
 public:
  explicit Target(std::function<void(http::Response&)> answer) : answer_(std::move(answer)) {
    // Port 0 lets the system pick a free port, which url() then reads back from the server.
    auto server =
        http::Server::Listen("127.0.0.1", 0, {.io_threads = 1, .worker_threads = 2}, std::nullopt);
    if (!server) throw std::runtime_error(server.error().message);
    server_ = std::move(*server);
    // Serve occupies its thread until the server is stopped, so it cannot run on the test's own
    // thread.
    thread_ = std::jthread([this] {
      (void)server_->Serve([this](http::Request& req, http::Response& resp) {
        {
          // Requests are handled on worker threads while the test reads the list from its own.
          // Recording comes before answering, so once Forward has returned a reply the request is
          // in the list.
          std::lock_guard lock(mu_);
          requests_.push_back(req);
        }
        answer_(resp);
      });
    });
  }
  ~Target() {
    // Stop has to come before the join, which would otherwise wait for a Serve that does not
    // return.
    server_->Stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }
  std::vector<http::Request> Requests() const {
    // Returns a copy made under the lock, so a test can keep references into its own copy.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::function<void(http::Response&)> answer_;
  std::unique_ptr<http::Server> server_;
  mutable std::mutex mu_;
  std::vector<http::Request> requests_;
  // Declared last, so the members its thread uses are constructed before it and destroyed after
  // it.
  std::jthread thread_;
};

http::Request IncomingPost() {
  http::Request in;
  in.method = "POST";
  in.target = "/api/apis/oauth/abc/authorize-client/?response_type=code&x=%2F";
  in.path = "/api/apis/oauth/abc/authorize-client/";
  // The escaped slash must reach the target still escaped, which shows that the query is not
  // decoded and encoded again.
  in.raw_query = "response_type=code&x=%2F";
  in.remote_addr = "10.1.2.3:5555";
  in.headers.Add("Host", "dashboard.example.com");
  in.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  in.headers.Add("Authorization", "caller-access-key");
  in.headers.Add("Cookie", "session=abc");
  in.headers.Add("X-Orv-Authorization", "forged-by-caller");
  // A second copy in another case: both must go, whatever their spelling.
  in.headers.Add("x-orv-authorization", "forged-again");
  // Makes X-Private hop-by-hop for this request, although no fixed list names it.
  in.headers.Add("Connection", "keep-alive, X-Private");
  in.headers.Add("X-Private", "for this hop only");
  in.headers.Add("X-Forwarded-For", "192.0.2.7");
  in.headers.Add("X-Custom", "kept");
  // The length is given because the body holds a zero byte, at which a plain C string would end:
  // 19 characters of text and 3 raw bytes make 22.
  in.body = std::string("key_rules=%7B%7D&b=\x00\x01\xff", 22);
  return in;
}

TEST(Forwarder, SendsBodyQueryAndOnlyTheConfiguredSecretToTheTargetPath) {
  Target gateway([](http::Response& r) { r.Write("ok"); });
  http::Request in = IncomingPost();
  http::Response out;
  auto sent = Forward(
      in, {.url = gateway.url() + "/abc/orv/oauth/authorize-client/", .secret = "gateway-secret"},
      out);
  ASSERT_TRUE(sent) << sent.error().message;

  auto got = gateway.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/abc/orv/oauth/authorize-client/?response_type=code&x=%2F");
  EXPECT_EQ(got[0].body, in.body);
  const http::Headers& h = got[0].headers;
  // Compares the whole list of values, so a forged copy left beside the secret would fail the test
  // too.
  EXPECT_EQ(h.Values("X-Orv-Authorization"), std::vector<std::string_view>{"gateway-secret"});
  EXPECT_FALSE(h.Has("Authorization"));
  EXPECT_FALSE(h.Has("Cookie"));
  EXPECT_FALSE(h.Has("X-Private"));
  EXPECT_EQ(h.Get("X-Custom"), "kept");
  EXPECT_EQ(h.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(h.Values("X-Forwarded-For"), std::vector<std::string_view>{"192.0.2.7, 10.1.2.3"});
  EXPECT_EQ(got[0].Host(), gateway.url().substr(7));
}

TEST(Forwarder, HandsBackStatusHeadersAndBodyAsTheTargetAnswered) {
  Target gateway([](http::Response& r) {
    r.Header().Set("Content-Type", "text/plain");
    r.Header().Add("X-Gateway", "1");
    r.Header().Add("Set-Cookie", "a=1");
    r.Header().Add("Set-Cookie", "b=2");
    r.Header().Add("Keep-Alive", "timeout=5");
    r.WriteHeader(403);
    r.Write("{\"error\":\"nope\"}");
  });
  http::Request in = IncomingPost();
  in.method = "DELETE";
  in.body.clear();
  // Only raw_query is cleared. The target field still carries the old query, so the check of the
  // received target below also shows that Forward does not take the query from there.
  in.raw_query.clear();
  http::Response out;
  out.Header().Set("Content-Type", "application/json");  // set by the caller's chain
  ASSERT_TRUE(Forward(in, {.url = gateway.url() + "/orv/cache/abc/"}, out));
  EXPECT_EQ(out.Status(), 403);
  EXPECT_EQ(out.Body(), "{\"error\":\"nope\"}");
  EXPECT_EQ(out.Header().Values("Content-Type"), std::vector<std::string_view>{"text/plain"});
  EXPECT_EQ(out.Header().Get("X-Gateway"), "1");
  // Both cookies must survive, in order, whereas the "Content-Type" set beforehand must be
  // replaced and not doubled.
  EXPECT_EQ(out.Header().Values("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_FALSE(out.Header().Has("Keep-Alive"));
  EXPECT_FALSE(out.Header().Has("Connection"));
  auto got = gateway.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "DELETE");
  EXPECT_EQ(got[0].target, "/orv/cache/abc/");
  EXPECT_FALSE(got[0].headers.Has("X-Orv-Authorization"));  // no secret configured, none sent
  EXPECT_EQ(got[0].body, "");
}

TEST(Forwarder, UnreachableTargetIsA502AndABadUrlWritesNothing) {
  // The test counts on nothing listening on this port, so that the connection fails.
  int port = test_support::FreeLoopbackPort();
  http::Request in = IncomingPost();
  http::Response unreachable;
  auto sent =
      Forward(in, {.url = "http://127.0.0.1:" + std::to_string(port) + "/orv/debug/"}, unreachable);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().Is(kForwardUnreachable)) << sent.error().message;
  EXPECT_EQ(unreachable.Status(), 502);
  // The 502 is already written when Forward returns the error, so a caller should only log it.
  EXPECT_TRUE(unreachable.Written());
  EXPECT_EQ(unreachable.Body(), "");

  // One URL without a web scheme, one with a scheme other than http or https, and an empty one.
  for (std::string url : {"gateway:8080/orv/debug", "ftp://gateway/orv/debug", ""}) {
    SCOPED_TRACE(url);
    http::Response untouched;
    auto refused = Forward(in, {.url = url}, untouched);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(kForwardBadUrl));
    EXPECT_FALSE(untouched.Written());
  }
}

}  // namespace
}  // namespace orv::platform::curl
