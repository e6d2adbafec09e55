// Connections a thread keeps for PerformAll that the server has closed meanwhile: whether it
// closed them while they were idle or on reading the next request, every request is still
// answered, on a fresh connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl/http_client.hpp"
#include "tests/support/loopback_listen.hpp"
#include "tests/support/nginx_server.hpp"

namespace orv::platform::curl {
namespace {

// Answers the first request on each connection with the connection's number (kept open), and
// closes the connection without an answer when the next request arrives on it.
class OneAnswerPerConnection {
 public:
  OneAnswerPerConnection() {
    listen_fd_ = test_support::ListenOnLoopback(port_, "one-answer stand-in");
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~OneAnswerPerConnection() {
    thread_.request_stop();
    thread_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void Serve(std::stop_token stop) {
    int number = 0;
    while (!stop.stop_requested()) {
      pollfd p{.fd = listen_fd_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      connections_.emplace_back([fd, id = ++number, stop] { Answer(fd, id, stop); });
    }
  }
  // Whether a whole request head came before the client closed or the test ended.
  static bool ReadRequest(int fd, const std::stop_token& stop) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (stop.stop_requested()) return false;
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  static void Answer(int fd, int id, std::stop_token stop) {
    if (ReadRequest(fd, stop)) {
      const std::string body = std::to_string(id);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ReadRequest(fd, stop);
    }
    ::close(fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<std::jthread> connections_;  // only the serving thread adds to it
  std::jthread thread_;
};

std::set<std::string> Answers(const std::string& url, int requests) {
  std::vector<HttpRequest> all(static_cast<std::size_t>(requests), HttpRequest{.url = url});
  std::set<std::string> bodies;
  for (auto& result : PerformAll(all)) {
    EXPECT_TRUE(result) << result.error().message;
    if (result) {
      EXPECT_EQ(result->status, 200);
      bodies.insert(result->body);
    }
  }
  return bodies;
}

TEST(PerformAll, KeptConnectionsTheServerClosedAreReplacedAndEveryRequestAnswered) {
  test_support::NginxServer idle_closing(
      "server { listen 127.0.0.1:{port}; keepalive_timeout 200ms;"
      " location = /connection { return 200 \"$connection\"; } }");
  OneAnswerPerConnection closing_on_next;
  struct Case {
    const char* what;
    std::string url;
    std::chrono::milliseconds pause;  // between the two calls
  };
  const std::vector<Case> cases = {
      {"closed while idle",
       "http://127.0.0.1:" + std::to_string(idle_closing.port()) + "/connection",
       std::chrono::milliseconds(600)},
      {"closed on the next request", closing_on_next.url(), std::chrono::milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> first;
    std::set<std::string> second;
    std::thread([&] {
      first = Answers(c.url, 3);
      std::this_thread::sleep_for(c.pause);
      second = Answers(c.url, 3);
    }).join();
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(second.size(), 3u);
    for (const auto& connection : second) EXPECT_FALSE(first.contains(connection)) << connection;
  }
}

}  // namespace
}  // namespace orv::platform::curl
