#pragma once
// The HTTP(S) server: a listener, a few I/O threads that read and write connections, and a
// bounded pool of workers on which each request's handler runs, so a handler may block on
// Redis, the store or an outgoing call without stalling other connections.
//
//   auto server = http::Server::Listen("", 3000, {}, std::nullopt);   // binds now
//   if (!server) ...;
//   (*server)->Serve(handler);                                       // blocks until Stop
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/errors/error.hpp"
#include "platform/http/message.hpp"
#include "platform/http/tls.hpp"

namespace orv::platform::http {

struct ServerOptions {
  std::size_t io_threads = 2;
  std::size_t worker_threads = 64;
  // Requests waiting for a worker; beyond this they are answered 503 at once.
  std::size_t queue_limit = 4096;
  std::uint32_t max_header_bytes = 1u << 20;
  std::uint64_t max_body_bytes = 64ull << 20;
  // Time to read one request once it has begun, and to write one answer.
  std::chrono::seconds read_timeout{60};
  std::chrono::seconds write_timeout{60};
  // Time a kept-alive connection may wait for its next request.
  std::chrono::seconds idle_timeout{120};
  // Requests for which this answers true are handled on the I/O thread that read them, which
  // saves the hand-over to a worker and back. Only for answers that never block (fixed texts,
  // files held in memory); the check itself runs on the I/O thread too. Unset: every request
  // goes to a worker.
  std::function<bool(const Request&)> serve_inline;
};

class Server {
 public:
  // Binds and listens at once, so that a port in use is reported here. An empty host means
  // every interface; port 0 lets the system choose. With `tls`, connections speak TLS.
  static Result<std::unique_ptr<Server>> Listen(const std::string& host, int port,
                                                ServerOptions options,
                                                std::optional<TlsOptions> tls);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port actually bound.
  int Port() const;
  // Serves every accepted connection with `handler` until Stop (then Ok) or until the
  // listener fails (then that error). Call once.
  Status Serve(Handler handler);
  // Stops accepting, lets running handlers finish and ends Serve. Safe from any thread.
  void Stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::platform::http
