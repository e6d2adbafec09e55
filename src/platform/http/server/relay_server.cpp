/*
 * Takes client connections from one listener and sees each through its start: an optional PROXY
 * header, an optional TLS handshake, the route's answer, the dial and the target's own TLS. Both
 * sockets then go to StartRelayPipe. Serve runs one thread per event loop and blocks until Finish
 * marks the server done. The listener lives on the first loop, and Accept places each connection
 * on a loop where a RelayStart carries out its steps one after another. Loops share little: the
 * TLS context cache and the serving state, each under its own mutex, and a route set before the
 * threads start.
 */
#include "platform/http/server/relay_server.hpp"

#include <openssl/ssl.h>
#include <pthread.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/http/client/client_tls.hpp"
#include "platform/http/server/connection_spread.hpp"
#include "platform/http/server/relay_pipe.hpp"
#include "platform/http/server/server_detail.hpp"
#include "platform/http/server/session.hpp"
#include "platform/http/tls/tls_context.hpp"

namespace orv::platform::http {

using namespace detail;
using tcp = net::ip::tcp;

struct RelayServer::Impl {
  // The loops are made before the acceptor, which lives on the first.
  explicit Impl(RelayOptions given)
      : options(std::move(given)),
        shared_options(std::make_shared<const RelayOptions>(options)),
        loops(MakeLoops(options)) {
    for (auto& loop : loops) deadlines.push_back(std::make_unique<Deadlines>(loop->Context()));
  }
  static std::vector<std::shared_ptr<EventLoop>> MakeLoops(const RelayOptions& options) {
    std::vector<std::shared_ptr<EventLoop>> made;
    // At least one loop is made even for io_threads 0, because the acceptor and Accept rely on
    // loops.front().
    for (std::size_t i = 0; i < std::max<std::size_t>(options.io_threads, 1); ++i) {
      made.push_back(std::make_shared<EventLoop>());
    }
    return made;
  }

  // The client context of a target's TLS settings, made once.
  Result<std::shared_ptr<net::ssl::context>> ClientContext(const UpstreamTls& tls) {
    // With verify_peer on, ca_file "ca.pem" and min_version 3 the key is "v|ca.pem|3". server_name
    // is not part of it, so targets that differ only in that name share a context;
    // PrepareClientTls gets the full settings again for each connection.
    const std::string key = std::string(tls.verify_peer ? "v|" : "-|") + tls.ca_file + "|" +
                            std::to_string(tls.min_version);
    // Held while the context is made, so two loops asking for the same key build it once and the
    // second finds it in the map.
    std::lock_guard lock(contexts_mu);
    if (auto found = contexts.find(key); found != contexts.end()) return found->second;
    auto made = MakeClientTlsContext(tls);
    // A failure is not kept: the next connection with these settings tries again.
    if (made) contexts.emplace(key, *made);
    return made;
  }

  void Accept();
  // The first call decides the outcome. A Stop that follows an accept failure does not wipe the
  // failure, and Serve still returns it.
  void Finish(std::optional<Error> error) {
    std::lock_guard lock(mu);
    if (done) return;
    done = true;
    failure = std::move(error);
    cv.notify_all();
  }

  RelayOptions options;
  std::shared_ptr<const RelayOptions> shared_options;  // for the relayed connections
  std::vector<std::shared_ptr<EventLoop>> loops;
  std::vector<std::unique_ptr<Deadlines>> deadlines;  // one per loop
  // Declared after `loops`, so it is built once the first loop exists and destroyed before that
  // loop is released.
  tcp::acceptor acceptor{loops.front()->Context()};
  // Null for a plain listener; Begin tests it to decide whether a handshake comes first.
  std::shared_ptr<net::ssl::context> ssl;
  // Written by Serve before any loop thread starts, then only read, hence no lock.
  RelayRouteLater route;
  int port = 0;
  // Which loop serves each connection the acceptor (on the first loop) takes; used by the first
  // loop's thread.
  ConnectionSpread spread{loops.size()};
  // Guards `contexts`, which connections on different loops reach at the same time.
  std::mutex contexts_mu;
  std::map<std::string, std::shared_ptr<net::ssl::context>> contexts;
  // Guards serving, done and failure; `cv` wakes Serve once done is set.
  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool done = false;
  std::optional<Error> failure;
  std::vector<std::thread> threads;
};

namespace {

std::string PeerText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// One client connection from its acceptance until it is joined to its target (or refused).
// Every step runs on the connection's loop; each waiting step has its time limit.
class RelayStart : public std::enable_shared_from_this<RelayStart> {
 public:
  // Has to be owned by a shared_ptr: the handler of each pending step holds one, and that alone
  // keeps the connection alive between steps.
  RelayStart(RelayServer::Impl& server, std::shared_ptr<EventLoop> loop, Deadlines& deadlines)
      : server_(server),
        loop_(std::move(loop)),
        deadlines_(deadlines),
        timer_(loop_->Context()),
        resolver_(loop_->Context()) {}

  RelayClient& client() { return client_; }

  void Begin(PlainStream socket) {
    beast::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    // A peer that has already gone has no endpoint to read; the text then stays empty and the
    // start goes on.
    if (!ec) client_.remote_addr = PeerText(peer);
    auto local = socket.local_endpoint(ec);
    if (!ec) client_.local_addr = PeerText(local);
    if (server_.options.on_stat) server_.options.on_stat(client_, {RelayState::kOpen, 0, 0});
    if (!server_.ssl) {
      client_plain_.emplace(std::move(socket));
      return Routed();
    }
    client_.tls = true;
    client_tls_.emplace(std::move(socket), *server_.ssl);
    Limit(server_.options.handshake_timeout);
    client_tls_->async_handshake(
        net::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
          // The limit covers the handshake alone; no timer runs while the route is deciding.
          self->timer_.cancel();
          if (ec) return self->Refuse(Error("tls: handshake: " + ec.message()));
          const char* name = SSL_get_servername(self->client_tls_->native_handle(),
                                                TLSEXT_NAMETYPE_host_name);
          if (name) self->client_.server_name = name;
          self->Routed();
        });
  }

 private:
  // The step under way is given up after `limit`: its sockets are closed.
  void Limit(std::chrono::seconds limit) {
    // Setting a new expiry also cancels the earlier wait, so one timer serves the handshake and
    // the dial in turn.
    timer_.expires_after(limit);
    // Holds the connection weakly, or a running timer would keep a finished connection alive until
    // it expired.
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      // Nothing is reported here: closing makes the pending step complete with an error, and that
      // step's handler calls Refuse.
      self->CloseAll();
    });
  }

  // Asks the route; an answer given on another thread comes back to the connection's loop.
  void Routed() {
    server_.route(client_, [self = shared_from_this()](Result<RelayTarget> target) mutable {
      // A route that answers before returning, as the plain RelayRoute form does, goes straight on
      // to the dial without a trip through the queue.
      if (self->loop_->Context().get_executor().running_in_this_thread()) {
        return self->Dial(std::move(target));
      }
      // Kept separately because `self` moves into the posted step, which may run on the loop's
      // thread and drop the connection, with its loop pointer, before Post returns.
      auto loop = self->loop_;
      loop->Post([self = std::move(self), target = std::move(target)]() mutable {
        self->Dial(std::move(target));
      });
    });
  }

  void Dial(Result<RelayTarget> target) {
    if (!target) return Refuse(target.error());
    target_ = std::move(*target);
    // One limit for resolving, connecting and the target's TLS handshake together: with 30 s, a
    // lookup that takes 10 leaves 20 for the rest. It is cancelled once the target is ready or has
    // failed.
    Limit(server_.options.dial_timeout);
    resolver_.async_resolve(
        target_.host, std::to_string(target_.port),
        [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
          if (ec) return self->DialFailed("dial tcp " + self->Where() + ": " + ec.message());
          self->upstream_plain_.emplace(self->loop_->Context());
          // Tries the resolved addresses in order until one accepts, so only the failure of them
          // all is reported.
          net::async_connect(
              static_cast<PlainStream::Socket&>(*self->upstream_plain_), found,
              [self](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return self->DialFailed("dial tcp " + self->Where() + ": " + ec.message());
                beast::error_code ignored;
                self->upstream_plain_->set_option(tcp::no_delay(true), ignored);
                self->Connected();
              });
        });
  }

  void Connected() {
    if (!target_.tls) {
      timer_.cancel();
      return Join();
    }
    auto context = server_.ClientContext(*target_.tls);
    if (!context) return DialFailed(context.error().message);
    upstream_context_ = *context;
    upstream_tls_.emplace(std::move(*upstream_plain_), *upstream_context_);
    // The socket now belongs to the TLS stream. Join and CloseAll go by which optional is set, so
    // the emptied plain one must not remain.
    upstream_plain_.reset();
    // Has to come before the handshake, which runs with whatever is set on this handle.
    if (auto ready = PrepareClientTls(upstream_tls_->native_handle(), *target_.tls, target_.host);
        !ready) {
      return DialFailed(ready.error().message);
    }
    upstream_tls_->async_handshake(
        net::ssl::stream_base::client, [self = shared_from_this()](beast::error_code ec) {
          self->timer_.cancel();
          if (ec) return self->DialFailed("tls " + self->Where() + ": " + ec.message());
          self->Join();
        });
  }

  void Join() {
    PipeSettings settings{loop_, client_, std::move(target_.hooks), server_.shared_options};
    // The generic lambda is compiled once for each kind of client and picks the target's kind
    // inside, which gives the four pairings. One branch runs per connection, so moving `settings`
    // in both is sound.
    const auto with_target = [&](auto client) {
      if (upstream_tls_) {
        return StartRelayPipe(deadlines_, std::move(client), std::move(*upstream_tls_),
                              std::move(settings));
      }
      StartRelayPipe(deadlines_, std::move(client), std::move(*upstream_plain_),
                     std::move(settings));
    };
    if (client_tls_) return with_target(std::move(*client_tls_));
    with_target(std::move(*client_plain_));
  }

  std::string Where() const { return target_.host + ":" + std::to_string(target_.port); }

  // kUnavailable marks a target that could not be reached; a failed client handshake or the
  // route's own error goes to Refuse without it.
  void DialFailed(std::string why) {
    timer_.cancel();
    Refuse(Error(std::move(why), ErrorKind::kUnavailable));
  }

  // Told before the connection closes, so that what the client sees follows the telling.
  void Refuse(const Error& why) {
    if (server_.options.on_refused) server_.options.on_refused(client_, why);
    if (server_.options.on_stat) server_.options.on_stat(client_, {RelayState::kClosed, 0, 0});
    CloseAll();
  }

  // May run twice for one connection, first from the timer and then from Refuse; closing again
  // only yields an error that is ignored. TLS streams are cut at the socket, with no closing alert
  // sent.
  void CloseAll() {
    beast::error_code ignored;
    resolver_.cancel();
    if (client_plain_) client_plain_->close(ignored);
    if (client_tls_) client_tls_->next_layer().close(ignored);
    if (upstream_plain_) upstream_plain_->close(ignored);
    if (upstream_tls_) upstream_tls_->next_layer().close(ignored);
  }

  RelayServer::Impl& server_;
  // Declared before the timer, resolver and streams that live on its context, so it is let go
  // after them.
  std::shared_ptr<EventLoop> loop_;
  Deadlines& deadlines_;
  net::steady_timer timer_;
  tcp::resolver resolver_;
  RelayClient client_;
  RelayTarget target_;
  std::optional<PlainStream> client_plain_;
  std::optional<TlsStream> client_tls_;
  std::optional<PlainStream> upstream_plain_;
  std::optional<TlsStream> upstream_tls_;
  std::shared_ptr<net::ssl::context> upstream_context_;
};

}  // namespace

// Unless accepting has stopped: the close runs on the listener's loop, possibly between a
// connection taken and this call (or before the first), and an accept on a closed listener
// would fail the whole relay. The connection is accepted straight into the loop chosen to serve
// it, and begins there.
void RelayServer::Impl::Accept() {
  if (!acceptor.is_open()) return;
  ConnectionSpread::Placed placed = spread.Place(0, loops);
  // Taken before `placed` moves into the handler: the order in which call arguments are evaluated
  // is unspecified, so reading placed.loop among them could find it empty.
  net::io_context& into = placed.loop->Context();
  acceptor.async_accept(
      into.get_executor(),
      [this, placed = std::move(placed)](beast::error_code ec,
                                         net::basic_stream_socket<tcp, Executor> accepted) mutable {
        // The listener was closed on purpose. Returning without Finish leaves Serve waiting, so
        // connections already relayed go on.
        if (ec == net::error::operation_aborted) return;
        if (ec) {
          // Out of descriptors and the like passes: accept the next one.
          if (ec == net::error::no_descriptors || ec == net::error::connection_aborted) {
            return Accept();
          }
          return Finish(Error("accept: " + ec.message()));
        }
        PlainStream socket(std::move(accepted));
        socket.set_option(tcp::no_delay(true), ec);
        // placed.index picks the Deadlines made for the same loop.
        auto start = std::make_shared<RelayStart>(*this, placed.loop, *deadlines[placed.index]);
        auto begin = [this, start](PlainStream socket) {
          if (options.proxy_protocol) {
            ReadProxyHeader(std::move(socket), options.handshake_timeout,
                            [start](PlainStream socket, std::string source) {
                              // Set before Begin, which hands the client's details to on_stat and,
                              // without TLS, to the route at once.
                              start->client().proxy_source = std::move(source);
                              start->Begin(std::move(socket));
                            });
          } else {
            start->Begin(std::move(socket));
          }
        };
        // This handler already runs on the first loop. For another loop the start is posted, so
        // that a RelayStart's steps stay on the thread of its own loop.
        if (placed.index == 0) {
          begin(std::move(socket));
        } else {
          net::post(placed.loop->Context(), [begin, socket = std::move(socket)]() mutable {
            begin(std::move(socket));
          });
        }
        Accept();
      });
}

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Serve must have returned by now, since it uses impl_ to its last line. The threads are joined
// before the loops are taken apart, and each step covers every loop before the next one begins.
RelayServer::~RelayServer() {
  Stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  for (auto& loop : impl_->loops) loop->Refuse();
  for (auto& deadlines : impl_->deadlines) deadlines->EndAll();
  for (auto& loop : impl_->loops) loop->DropPending();
}

Result<std::unique_ptr<RelayServer>> RelayServer::Listen(const std::string& host, int port,
                                                         RelayOptions options,
                                                         std::optional<TlsOptions> tls) {
  auto impl = OpenListenerImpl<Impl>(ListenFrom{host, port}, std::move(options), tls);
  if (!impl) return std::unexpected(impl.error());
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(*impl)));
}

Result<std::unique_ptr<RelayServer>> RelayServer::Adopt(int descriptor, RelayOptions options,
                                                        std::optional<TlsOptions> tls) {
  auto impl = OpenListenerImpl<Impl>(ListenFrom{.descriptor = descriptor}, std::move(options), tls);
  if (!impl) return std::unexpected(impl.error());
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(*impl)));
}

// The port actually bound, which a caller that passed 0 to Listen can learn only here.
int RelayServer::Port() const { return impl_->port; }

// The acceptor keeps ownership and closes the descriptor when Serve ends.
int RelayServer::ListenerDescriptor() { return impl_->acceptor.native_handle(); }

Status RelayServer::Serve(RelayRoute route) {
  return Serve([route = std::move(route)](const RelayClient& client, RelayRouteDone done) {
    Result<RelayTarget> target = Fail("no route");
    try {
      target = route(client);
    } catch (const std::exception& e) {
      // An exception refuses just this connection: a route throwing "x" is reported as "route: x".
      target = Fail(std::string("route: ") + e.what());
    }
    // Called outside the try, because it may run the dial's first steps at once and their
    // exceptions are not the route's.
    done(std::move(target));
  });
}

Status RelayServer::Serve(RelayRouteLater route) {
  auto& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    // Neither flag is ever reset, so a server serves once; a Stop that came before Serve makes it
    // fail here too.
    if (s.serving || s.done) return Fail("relay already served");
    s.serving = true;
  }
  s.route = std::move(route);
  for (auto& deadlines : s.deadlines) deadlines->Start();
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& loop : s.loops) {
    // Without a guard, a loop with nothing queued yet would return from running before its first
    // connection arrived.
    guards.push_back(net::make_work_guard(loop->Context()));
    s.threads.emplace_back([&context = loop->Context()] { RunContained(context); });
    ::pthread_setname_np(s.threads.back().native_handle(), "tcp-relay");
  }
  // Posted so that the acceptor is used on its own loop, and behind any StopAccepting queued
  // before Serve.
  net::post(s.acceptor.get_executor(), [&s] { s.Accept(); });
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.done; });
  // Loop threads may call Finish, which takes this mutex; joining them while holding it would
  // deadlock.
  lock.unlock();
  net::post(s.acceptor.get_executor(), [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
  });
  for (auto& guard : guards) guard.reset();
  // Ends the loops without waiting for open connections, whose pending handlers stay queued.
  for (auto& loop : s.loops) loop->Context().stop();
  for (auto& t : s.threads) {
    if (t.joinable()) t.join();
  }
  s.threads.clear();
  beast::error_code closing;
  // The close posted above may never have run, as stop can come first; with the threads joined,
  // the acceptor can be closed directly.
  s.acceptor.close(closing);
  lock.lock();
  if (s.failure) return std::unexpected(*s.failure);
  return Ok();
}

// Only marks the end and wakes Serve, which does the shutting down on its own thread; it does not
// wait for that.
void RelayServer::Stop() { impl_->Finish(std::nullopt); }

void RelayServer::StopAccepting() {
  net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    beast::error_code ec;
    // A pending accept then ends as aborted, and a later Accept finds the listener closed and
    // returns; neither ends Serve.
    impl->acceptor.close(ec);
  });
}

}  // namespace orv::platform::http
