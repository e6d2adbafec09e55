#pragma once
// Internal to platform/http: what the HTTP and websocket sessions share.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sockets/draining_socket.hpp"
#include "platform/http/server/connection_tally.hpp"
#include "platform/http/server/deadlines.hpp"
#include "platform/http/server/event_loop.hpp"
#include "platform/http/message/message.hpp"
#include "platform/http/message/raw_connection.hpp"
#include "platform/http/server/server.hpp"
#include "platform/http/tls/tls_context.hpp"
#include "platform/http/server/worker_pool.hpp"

namespace orv::platform::http::detail {

namespace beast = boost::beast;
namespace net = boost::asio;

// Every connection stays on the context of one I/O thread: its operations name that context's
// own executor type, not a type-erased one.
using Executor = net::io_context::executor_type;
using PlainStream = sockets::DrainingSocket;
using TlsStream = beast::ssl_stream<PlainStream>;

struct Core {
  ServerOptions options;
  WorkerPool* pool = nullptr;
  Handler handler;
  std::shared_ptr<ConnectionTally> tally;  // null: connections are not counted
};

// Opens, binds and listens (an empty host: every interface, IPv6 and IPv4); the port bound.
Result<int> BindAndListen(net::ip::tcp::acceptor& acceptor, const std::string& host, int port);

// Takes over a listening socket (inherited from the process before); the port it listens on.
// Fails for a descriptor that is no listening TCP socket.
Result<int> AdoptListener(net::ip::tcp::acceptor& acceptor, int descriptor);

// Where a listener's socket comes from: bound now (host and port), or handed over by the
// process before (descriptor >= 0).
struct ListenFrom {
  std::string host;
  int port = 0;
  int descriptor = -1;
};

// A listener's implementation (the Impl of Server or RelayServer: made from its options, with
// `acceptor`, `ssl` and `port`) with its TLS context and its socket opened.
template <class Impl, class Options>
Result<std::unique_ptr<Impl>> OpenListenerImpl(const ListenFrom& from, Options options,
                                               const std::optional<TlsOptions>& tls) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (tls) {
    auto context = BuildTlsContext(*tls);
    if (!context) return std::unexpected(context.error());
    impl->ssl = *context;
  }
  auto opened = from.descriptor >= 0 ? AdoptListener(impl->acceptor, from.descriptor)
                                     : BindAndListen(impl->acceptor, from.host, from.port);
  if (!opened) return std::unexpected(opened.error());
  impl->port = *opened;
  return impl;
}

// Runs an I/O context until it stops. An exception thrown by one of its handlers ends only
// that handler (and the connection it served); the loop goes on.
void RunContained(net::io_context& context);

// What escaped a handler or the I/O loop: written once a second at most, as one such fault
// is easily repeated by a client.
void LogEscaped(std::string_view where, std::string_view what);

// Takes over a connection whose upgrade request the handler accepted; `loop` is the
// connection's.
void StartWebSocket(Core& core, std::shared_ptr<EventLoop> loop, PlainStream stream,
                    const Request& request, WebSocketHandlers handlers);
void StartWebSocket(Core& core, std::shared_ptr<EventLoop> loop, TlsStream stream,
                    const Request& request, WebSocketHandlers handlers);

// Takes over a connection switched to another protocol; `early` holds the bytes the client
// sent after its request. `loop` and `deadlines` are the connection's.
void StartRawConnection(std::shared_ptr<EventLoop> loop, Deadlines& deadlines, PlainStream stream,
                        std::string early,
                        std::function<void(std::shared_ptr<RawConnection>)> take);
void StartRawConnection(std::shared_ptr<EventLoop> loop, Deadlines& deadlines, TlsStream stream,
                        std::string early,
                        std::function<void(std::shared_ptr<RawConnection>)> take);

}  // namespace orv::platform::http::detail
