#include "platform/http/server/server.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/log/logger.hpp"
#include "platform/http/server/connection_spread.hpp"
#include "platform/http/server/deadlines.hpp"
#include "platform/http/server/event_loop.hpp"
#include "platform/http/server/server_detail.hpp"
#include "platform/http/server/session.hpp"
#include "platform/http/tls/tls_context.hpp"
#include "platform/process/heap_arenas.hpp"

namespace orv::platform::http {

using namespace detail;
using tcp = net::ip::tcp;

namespace detail {

void LogEscaped(std::string_view where, std::string_view what) {
  orv::log::Shared()
      .WithField("prefix", "http")
      .WithField("where", std::string(where))
      .WithError(what)
      .ErrorLimited("Exception caught");
}

Result<int> BindAndListen(net::ip::tcp::acceptor& acceptor, const std::string& host, int port) {
  if (port < 0 || port > 65535) return Fail("listen tcp: invalid port " + std::to_string(port));
  beast::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    auto addr = net::ip::make_address(host, ec);
    if (ec) return Fail("listen tcp " + host + ": " + ec.message());
    endpoint = tcp::endpoint(addr, static_cast<unsigned short>(port));
  }
  std::string where = "listen tcp " + host + ":" + std::to_string(port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec && host.empty()) {  // no IPv6 on this machine: all IPv4 interfaces
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    ec.clear();
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return Fail(where + ": " + ec.message());
  if (endpoint.protocol() == tcp::v6() && host.empty()) {
    acceptor.set_option(net::ip::v6_only(false), ec);
  }
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return Fail(where + ": bind: " + ec.message());
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Fail(where + ": listen: " + ec.message());
  return static_cast<int>(acceptor.local_endpoint(ec).port());
}

Result<int> AdoptListener(net::ip::tcp::acceptor& acceptor, int descriptor) {
  int listening = 0;
  socklen_t size = sizeof listening;
  sockaddr_storage address{};
  socklen_t address_size = sizeof address;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening ||
      ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &address_size) != 0 ||
      (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
    return Fail("descriptor " + std::to_string(descriptor) + " is no listening TCP socket");
  }
  beast::error_code ec;
  acceptor.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), descriptor, ec);
  if (ec) return Fail("adopt listener " + std::to_string(descriptor) + ": " + ec.message());
  return static_cast<int>(acceptor.local_endpoint(ec).port());
}

void RunContained(net::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      LogEscaped("io", e.what());
    } catch (...) {
      LogEscaped("io", "unknown exception");
    }
  }
}

}  // namespace detail

namespace {

// The heap policy of a serving process. By default every thread that allocates while others
// do gets a heap arena of its own (up to eight per core), and what a worker frees there is
// seldom given back: a few large request bodies spread over 64 workers leave gigabytes
// resident. A few shared arenas, and large blocks always mapped on their own (returned to the
// system when freed, instead of the threshold rising after each such block), keep a refused
// body from leaving lasting growth.
void LimitHeapGrowth() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)platform::process::BoundHeapArenas();
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  });
}

}  // namespace

struct Server::Impl {
  // The server's share of its event loops, one per I/O thread, each run by its thread alone: a
  // connection stays on the loop it was accepted into, so its handlers never run concurrently
  // and need no strand. Gone last of the server: every operation still queued on a loop is then
  // destroyed; a connection held elsewhere keeps its loop until it goes.
  struct ServedLoops {
    std::vector<std::shared_ptr<EventLoop>> all;

    explicit ServedLoops(std::size_t io_threads) {
      for (std::size_t i = 0; i < std::max<std::size_t>(io_threads, 1); ++i) {
        all.push_back(std::make_shared<EventLoop>());
      }
    }
    ~ServedLoops() {
      for (auto& loop : all) loop->DropPending();
    }
    ServedLoops(const ServedLoops&) = delete;
    ServedLoops& operator=(const ServedLoops&) = delete;
  };

  ServedLoops loops;
  std::vector<std::unique_ptr<Deadlines>> deadlines;  // one per loop, gone before it
  // One per loop while serving (when the options ask for them); gone before it.
  std::vector<std::unique_ptr<RequestPreparation>> preparations;
  // The listener, watched by the first loop alone: a new connection wakes that thread only. Each
  // connection it takes is accepted straight into the loop chosen to serve it (`spread`).
  tcp::acceptor acceptor{loops.all.front()->Context()};
  ConnectionSpread spread{loops.all.size()};  // used by the first loop's thread
  net::steady_timer retry_timer{loops.all.front()->Context()};
  // What lets the loops' contexts resume each other's sessions; goes after them.
  std::shared_ptr<void> loop_sessions;
  std::shared_ptr<net::ssl::context> ssl;
  // Each loop's TLS context, made in the loop's own TLS library (tls_library.hpp) from the
  // same options; the first is `ssl`.
  std::vector<std::shared_ptr<net::ssl::context>> loop_ssl;
  Core core;
  std::unique_ptr<WorkerPool> pool;
  int port = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool done = false;
  std::optional<Error> failure;
  std::vector<std::thread> threads;

  // A descriptor kept in reserve for a process that has run out of them: it is let go to take
  // the connection that cannot be accepted otherwise and refuse it at once, instead of leaving
  // it to wait for a descriptor, and then taken again.
  int reserve_descriptor = -1;
  int null_descriptor = -1;  // what the reserve is made a copy of when it is taken again

  explicit Impl(ServerOptions options) : loops(options.io_threads) {
    core.options = options;
    for (auto& loop : loops.all) {
      deadlines.push_back(std::make_unique<Deadlines>(loop->Context()));
    }
    null_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    reserve_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Impl() {
    if (reserve_descriptor >= 0) ::close(reserve_descriptor);
    if (null_descriptor >= 0) ::close(null_descriptor);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // On the accepting loop, when no descriptor is left to accept with: the reserve takes the
  // first waiting connection, which is answered 503 "Service Unavailable" (closed at once on a
  // TLS listener, whose handshake needs more than the answer). False when there is no reserve.
  bool RefuseOneWaiting() {
    if (reserve_descriptor < 0 || null_descriptor < 0) {
      if (reserve_descriptor < 0) reserve_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      return false;
    }
    ::close(reserve_descriptor);
    reserve_descriptor = -1;
    const int taken =
        ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (taken < 0) {
      reserve_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      return false;
    }
    if (!ssl) {
      // What the client has sent is read first, so that the close does not reset the
      // connection under the answer.
      char scratch[4096];
      while (::recv(taken, scratch, sizeof scratch, 0) > 0) {
      }
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: 19\r\nConnection: close\r\n\r\nService Unavailable";
      (void)::send(taken, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
      ::shutdown(taken, SHUT_WR);
    }
    orv::log::Shared()
        .WithField("prefix", "http")
        .WarningLimited("Out of descriptors: a new connection was refused with 503");
    // The connection is closed and its descriptor becomes the reserve in one step, so that no
    // other thread takes it meanwhile.
    if (::dup2(null_descriptor, taken) >= 0) {
      reserve_descriptor = taken;
    } else {
      ::close(taken);
      reserve_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return reserve_descriptor >= 0;
  }

  // Makes the contexts of the loops after the first. Once, before serving.
  Status LoopContexts(const TlsOptions& tls) {
    loop_ssl = {ssl};
    std::vector<SSL_CTX*> natives = {ssl->native_handle()};
    for (std::size_t i = 1; i < loops.all.size(); ++i) {
      auto context = BuildTlsContext(tls, i);
      if (!context) return std::unexpected(context.error());
      loop_ssl.push_back(*context);
      natives.push_back((*context)->native_handle());
    }
    auto shared = ShareSessions(natives);
    if (!shared) return std::unexpected(shared.error());
    loop_sessions = *shared;
    return Ok();
  }

  // What every loop needs of its own before serving: its TLS context. Once.
  Status PrepareLoops(const std::optional<TlsOptions>& tls) {
    if (tls) return LoopContexts(*tls);
    return Ok();
  }

  // Closes the listener on its loop's thread. Any thread.
  void CloseAcceptor() {
    net::post(acceptor.get_executor(), [this] {
      beast::error_code ec;
      acceptor.close(ec);
    });
  }

  // Asks the listener for its next connection, unless accepting has stopped: the close runs on
  // the same loop, possibly between a connection taken and this call (or before the first), and
  // an accept on a closed listener would fail the whole server. The loop to serve it is chosen
  // now, so that it is accepted into that loop's context.
  void Accept() {
    if (!acceptor.is_open()) return;
    ConnectionSpread::Placed placed = spread.Place(0, loops.all);
    net::io_context& into = placed.loop->Context();
    acceptor.async_accept(into.get_executor(),
                          [this, placed = std::move(placed)](
                              beast::error_code ec,
                              net::basic_stream_socket<tcp, Executor> accepted) mutable {
                            if (ec) return OnAcceptError(ec);
                            PlainStream socket(std::move(accepted));
                            // Past the cap with every connection busy: closed at once, the
                            // descriptors left kept for answering those.
                            auto admitted = core.tally->Admit();
                            if (admitted) {
                              socket.set_option(tcp::no_delay(true), ec);
                              Begin(std::move(placed), std::move(socket), std::move(admitted));
                            }
                            Accept();
                          });
  }

  // Starts serving a connection on its loop: at once when that is this (the accepting) loop,
  // else by a step queued there.
  void Begin(ConnectionSpread::Placed placed, PlainStream socket,
             std::shared_ptr<ConnectionTally::Admission> admitted) {
    const std::size_t into = placed.index;
    Deadlines& limits = *deadlines[into];
    RequestPreparation* preparation = preparations.empty() ? nullptr : preparations[into].get();
    net::ssl::context* tls = ssl ? loop_ssl[into].get() : nullptr;
    auto start = [this, loop = std::move(placed.loop), &limits, preparation, tls,
                  admitted = std::move(admitted)](PlainStream socket, std::string source) mutable {
      if (tls) {
        StartHttpSession(core, loop, limits, preparation, TlsStream(std::move(socket), *tls),
                         std::move(source), std::move(admitted));
      } else {
        StartHttpSession(core, loop, limits, preparation, std::move(socket), std::move(source),
                         std::move(admitted));
      }
    };
    auto begin = [this, start = std::move(start)](PlainStream socket) mutable {
      if (core.options.proxy_protocol) {
        // Part of the first request's head: within its limit, and the read limit as before.
        ReadProxyHeader(std::move(socket),
                        std::min(core.options.head_timeout, core.options.read_timeout),
                        std::move(start));
      } else {
        start(std::move(socket), {});
      }
    };
    if (into == 0) return begin(std::move(socket));
    net::post(loops.all[into]->Context(),
              [begin = std::move(begin), socket = std::move(socket)]() mutable {
                begin(std::move(socket));
              });
  }

  void OnAcceptError(beast::error_code ec) {
    if (ec == net::error::operation_aborted) return;
    // Out of descriptors: the connection waiting is refused at once, and the next one taken.
    if ((ec == net::error::no_descriptors || ec.value() == ENFILE) && RefuseOneWaiting()) {
      net::post(acceptor.get_executor(), [this] { Accept(); });
      return;
    }
    // Running out of descriptors or buffers passes; wait a little and accept again.
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec == net::error::connection_aborted ||
        ec.value() == ENFILE) {
      retry_timer.expires_after(std::chrono::milliseconds(50));
      retry_timer.async_wait([this](beast::error_code e) {
        if (!e) Accept();
      });
      return;
    }
    Finish(Error("accept: " + ec.message()));
  }

  void Finish(std::optional<Error> error) {
    std::lock_guard lock(mu);
    if (done) return;
    done = true;
    failure = std::move(error);
    cv.notify_all();
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Stop();
  // Join I/O threads before the loops (and the sessions they hold) go.
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  // From here nothing from outside reaches the loops or the workers, and the connections
  // still held elsewhere (by an answer's completion) end with the server.
  for (auto& loop : impl_->loops.all) loop->Refuse();
  for (auto& deadlines : impl_->deadlines) deadlines->EndAll();
}

Result<std::unique_ptr<Server>> Server::Listen(const std::string& host, int port,
                                               ServerOptions options,
                                               std::optional<TlsOptions> tls) {
  auto impl = OpenListenerImpl<Impl>(ListenFrom{host, port}, std::move(options), tls);
  if (!impl) return std::unexpected(impl.error());
  if (auto ready = (*impl)->PrepareLoops(tls); !ready) return std::unexpected(ready.error());
  return std::unique_ptr<Server>(new Server(std::move(*impl)));
}

Result<std::unique_ptr<Server>> Server::Adopt(int descriptor, ServerOptions options,
                                              std::optional<TlsOptions> tls) {
  auto impl = OpenListenerImpl<Impl>(ListenFrom{.descriptor = descriptor}, std::move(options), tls);
  if (!impl) return std::unexpected(impl.error());
  if (auto ready = (*impl)->PrepareLoops(tls); !ready) return std::unexpected(ready.error());
  return std::unique_ptr<Server>(new Server(std::move(*impl)));
}

int Server::Port() const { return impl_->port; }

int Server::ListenerDescriptor() { return impl_->acceptor.native_handle(); }

Status Server::Serve(Handler handler) {
  auto& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.serving || s.done) return Fail("server already served");
    s.serving = true;
  }
  LimitHeapGrowth();
  s.pool = std::make_unique<WorkerPool>(s.core.options.worker_threads, s.core.options.queue_limit);
  s.core.pool = s.pool.get();
  s.core.handler = std::move(handler);
  const std::size_t cap =
      s.core.options.max_connections ? s.core.options.max_connections : DefaultConnectionCap();
  s.core.tally = std::make_shared<ConnectionTally>(cap, std::clamp<std::size_t>(cap / 8, 4, 32));
  if (s.core.options.prepare) {
    for (auto& loop : s.loops.all) s.preparations.push_back(s.core.options.prepare(loop->Context()));
  }
  for (auto& deadlines : s.deadlines) deadlines->Start();
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& loop : s.loops.all) {
    guards.push_back(net::make_work_guard(loop->Context()));
    s.threads.emplace_back([&context = loop->Context(), &shared = s.loop_sessions] {
      ServeLoopSessions(shared);
      RunContained(context);
    });
    ::pthread_setname_np(s.threads.back().native_handle(), kIoThreadName);
  }
  // Accepting begins once every I/O thread runs under its name.
  net::post(s.acceptor.get_executor(), [&s] { s.Accept(); });

  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.done; });
  lock.unlock();

  // Stop accepting, let the running handlers finish, then end the I/O.
  s.CloseAcceptor();
  s.pool->Shutdown();
  for (auto& guard : guards) guard.reset();
  for (auto& loop : s.loops.all) loop->Context().stop();
  for (auto& t : s.threads) {
    if (t.joinable()) t.join();
  }
  s.threads.clear();
  // The close posted above may not have run before the loops stopped; with no I/O thread
  // left, the listener is closed here, so that a stopped server holds no port.
  beast::error_code closing;
  s.acceptor.close(closing);
  // The requests they still hold are let go (their connections end with the loops).
  s.preparations.clear();
  lock.lock();
  if (s.failure) return std::unexpected(*s.failure);
  return Ok();
}

void Server::Stop() { impl_->Finish(std::nullopt); }

void Server::StopAccepting() { impl_->CloseAcceptor(); }

}  // namespace orv::platform::http
