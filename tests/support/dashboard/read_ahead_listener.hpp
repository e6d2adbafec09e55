#pragma once
// A real listener over the dashboard's routes of the moment, with or without the session read
// begun on its I/O thread, and raw requests to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <map>
#include <thread>

#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/http/server/server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::dashboard::access::testing {

class Listening {
 public:
  explicit Listening(bool read_ahead, std::size_t workers = 4, std::size_t io_threads = 2) {
    platform::http::ServerOptions options;
    options.worker_threads = workers;
    options.io_threads = io_threads;
    options.queue_limit = 16;
    if (read_ahead) options.prepare = SessionReadsAhead();
    auto server = platform::http::Server::Listen("127.0.0.1", 0, std::move(options), std::nullopt);
    EXPECT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    thread_ = std::thread([this] { served_ = server_->Serve(web::ServedRoutes()); });
  }
  ~Listening() { Stop(); }
  Status Stop() {
    if (thread_.joinable()) {
      server_->Stop();
      thread_.join();
    }
    return served_;
  }
  int port() const { return server_->Port(); }

 private:
  std::unique_ptr<platform::http::Server> server_;
  std::thread thread_;
  Status served_;
};

// Sends one request with the token as its Authorization (none when empty) and reads its answer.
inline std::string Ask(platform::http::testing::RawSocket& socket, const std::string& method,
                       const std::string& target, const std::string& token,
                       const std::string& extra = "") {
  using namespace std::chrono_literals;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: t\r\n";
  if (!token.empty()) request += "Authorization: " + token + "\r\n";
  socket.Send(request + extra + "Content-Length: 0\r\n\r\n");
  return socket.ReadResponse(10s);
}

inline std::string Ask(int port, const std::string& method, const std::string& target,
                       const std::string& token, const std::string& extra = "") {
  platform::http::testing::RawSocket socket(port);
  return Ask(socket, method, target, token, extra);
}

// An answer without what differs from one request to the next (its date, a fresh CSRF
// cookie's random value).
inline std::string Steady(std::string answer) {
  for (std::string_view name : {"Date: ", "Set-Cookie: csrf_token="}) {
    const auto at = answer.find(name);
    if (at == std::string::npos) continue;
    const auto from = at + name.size();
    const auto end = std::min(answer.find("\r\n", from), answer.size());
    std::string steady(answer, 0, from);
    steady += '*';
    steady.append(answer, end);
    answer = std::move(steady);
  }
  return answer;
}

// Asks every target twice on a server without the read ahead and then on one with it (one
// worker each), with the key `key_for_server()` gives for each server: both askings of a target
// answer alike, and so do the two servers. Gives the answers of the server with the read ahead.
template <class KeyForServer>
std::vector<std::string> SameAnswersWithAndWithoutReadAhead(const std::vector<std::string>& targets,
                                                            KeyForServer key_for_server) {
  std::map<bool, std::vector<std::string>> answers;
  for (bool read_ahead : {false, true}) {
    const std::string key = key_for_server();
    Listening server(read_ahead, 1);
    for (const std::string& target : targets) {
      const std::string once = Steady(Ask(server.port(), "GET", target, key));
      EXPECT_EQ(Steady(Ask(server.port(), "GET", target, key)), once) << target;
      answers[read_ahead].push_back(once);
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(answers[true][i], answers[false][i]) << targets[i];
  }
  return answers[true];
}

}  // namespace orv::dashboard::access::testing
