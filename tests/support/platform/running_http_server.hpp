#pragma once
// A server of platform/http on a free loopback port for the tests of that folder, serving
// `handler` on a thread of its own until the object goes.
//
//   Running server([](Request& req, Response& res) { res.Write("hi"); });
//   RawSocket client(server.port());
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/http/server/server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http::testing {

class Running {
 public:
  Running(Handler handler, ServerOptions options = {}) {
    auto server = Server::Listen("127.0.0.1", 0, options, std::nullopt);
    EXPECT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    thread_ =
        std::thread([this, handler = std::move(handler)] { result_ = server_->Serve(handler); });
    // The port takes connections from the start, but they are served only once Serve has
    // started its threads, which takes a while under a sanitizer on a busy machine: the waits
    // of a test begin after that. A request the server refuses itself (no Host) shows that it
    // serves, without reaching the handler.
    RawSocket probe(port());
    probe.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(probe.ReadResponse(std::chrono::seconds(60))), 400) << "the server did not begin serving";
  }
  ~Running() { Stop(); }
  Status Stop() {
    if (thread_.joinable()) {
      server_->Stop();
      thread_.join();
    }
    return result_;
  }
  int port() const { return server_->Port(); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  Status result_;
};

}  // namespace orv::platform::http::testing
