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
#include "platform/http/message/message.hpp"
#include "platform/http/tls/tls.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::platform::http {

// A request that a preparation step (below) holds back while it does asynchronous work on the
// I/O thread. Its connection reads nothing more meanwhile.
class HeldRequest {
 public:
  // Goes on with the request: its handler runs at once on this I/O thread (`on_io_thread`),
  // or the request is handed on as if it had never been held (to a worker; 503 when the
  // queue is full). Call at most once, on the I/O thread that read the request. A held
  // request let go without being resumed ends its connection unanswered.
  void Resume(bool on_io_thread);

  HeldRequest() = default;  // holds nothing
  HeldRequest(std::shared_ptr<void> connection, void (*resume)(void*, bool))
      : connection_(std::move(connection)), resume_(resume) {}

 private:
  std::shared_ptr<void> connection_;
  void (*resume_)(void*, bool) = nullptr;
};

// Work begun on the I/O thread before a request is handed on, such as a read from another
// server over the thread's own event loop: one per I/O thread, used only by that thread.
class RequestPreparation {
 public:
  virtual ~RequestPreparation() = default;
  // Called for every request read in full that is not served inline. False: the request goes
  // on as usual at once. True: the step has taken `held` and resumes it later.
  virtual bool Prepare(Request& request, HeldRequest& held) = 0;
};

// The name each I/O thread carries (as ps, top and /proc/<pid>/task/*/comm show it).
inline constexpr char kIoThreadName[] = "http-io";

struct ServerOptions {
  std::size_t io_threads = 2;
  std::size_t worker_threads = 64;
  // Requests waiting for a worker; beyond this they are answered 503 at once.
  std::size_t queue_limit = 4096;
  std::uint32_t max_header_bytes = 1u << 20;
  std::uint64_t max_body_bytes = 64ull << 20;
  // Time to read one request once its head has been read, and to write one answer.
  std::chrono::seconds read_timeout{60};
  // Time a request's head may take: from the connection's start (its TLS handshake included)
  // for its first request, from the first byte of a later request for that one.
  std::chrono::seconds head_timeout{10};
  std::chrono::seconds write_timeout{60};
  // Time a kept-alive connection may wait for its next request.
  std::chrono::seconds idle_timeout{120};
  // HTTP/1 connections served at once; 0: the process's descriptor limit less a margin kept
  // for answering (an eighth of it, 64 to 1024). At the cap a new connection sheds the one
  // that has waited longest for a request head (idle, or its head unfinished); while every
  // connection is busy with a request, the new one is closed at once. (A connection that has
  // turned into a websocket or HTTP/2 session is no longer counted.)
  std::size_t max_connections = 0;
  // Requests for which this answers true are handled on the I/O thread that read them, which
  // saves the hand-over to a worker and back. Only for answers that never block (fixed texts,
  // files held in memory); the check itself runs on the I/O thread too. Unset: every request
  // goes to a worker.
  std::function<bool(const Request&)> serve_inline;
  // Requests with a body for which this answers true (asked on the I/O thread once the head
  // is read) go to their handler at once, the body to be read through request.body_stream as
  // the handler asks for it, within max_body_bytes (413 beyond); a body the handler leaves
  // unread is read and dropped after the answer, and the connection closed. A body that came
  // whole with the head is handed over in `body` as usual. Unset: bodies are read whole first.
  std::function<bool(const Request&)> stream_body;
  // Made once for each I/O thread when serving begins, given the thread's event loop, and
  // destroyed once the I/O threads have stopped (with the requests it still holds). Unset:
  // no preparation.
  std::function<std::unique_ptr<RequestPreparation>(boost::asio::io_context&)> prepare;
  // Every connection begins with a PROXY protocol header (version 1 or 2), taken off before
  // anything else is read, TLS included; its client is the requests' `proxy_source`. A
  // connection whose header is missing or malformed is closed.
  bool proxy_protocol = false;
};

class Server {
 public:
  // Binds and listens at once, so that a port in use is reported here. An empty host means
  // every interface; port 0 lets the system choose. With `tls`, connections speak TLS.
  static Result<std::unique_ptr<Server>> Listen(const std::string& host, int port,
                                                ServerOptions options,
                                                std::optional<TlsOptions> tls);
  // The same over a listening socket taken over from the process before (a graceful
  // restart's hand-over); the server owns the descriptor from then on.
  static Result<std::unique_ptr<Server>> Adopt(int descriptor, ServerOptions options,
                                               std::optional<TlsOptions> tls);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port actually bound.
  int Port() const;
  // The listening socket, for handing it to a successor process.
  int ListenerDescriptor();
  // Serves every accepted connection with `handler` until Stop (then Ok) or until the
  // listener fails (then that error). Call once.
  Status Serve(Handler handler);
  // Stops accepting, lets running handlers finish and ends Serve. Safe from any thread.
  void Stop();
  // Stops accepting only: the connections open go on being served (until Stop). Any thread.
  void StopAccepting();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::platform::http
