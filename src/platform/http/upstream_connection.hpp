#pragma once
// Internal to this folder: one connection of the upstream client to an upstream (plain, or
// TLS over the socket), with the bytes read from it and not yet handed on.
//
// Its socket is a draining one: a read that empties it tells the event loop so, and the read
// of the next answer on a kept-alive connection then waits for the upstream's bytes instead of
// trying at once, right after the request went out, and finding nothing.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sockets/draining_socket.hpp"
#include "platform/sockets/handler_memory.hpp"

namespace orv::platform::http::detail {

using UpstreamTlsStream = boost::asio::ssl::stream<sockets::DrainingSocket>;

struct UpstreamConnection {
  UpstreamConnection(boost::asio::io_context& context, std::string key, std::size_t read_size)
      : socket(context), key(std::move(key)), read_size(std::max<std::size_t>(read_size, 1024)),
        in(this->read_size) {}

  sockets::DrainingSocket socket;  // moved into `tls` once TLS begins
  std::shared_ptr<boost::asio::ssl::context> tls_context;  // outlives `tls`
  std::unique_ptr<UpstreamTlsStream> tls;
  const std::string key;  // the pool it belongs to
  const std::size_t read_size;
  std::vector<char> in;
  std::size_t in_begin = 0;
  std::size_t in_end = 0;
  std::string pending;  // a CONNECT request being written
  // The head of the request being written, in room kept for the next request's head.
  std::string request_head;
  std::chrono::steady_clock::time_point idle_since{};
  // Changes whenever the connection enters or leaves the pool: the idle watch of an earlier
  // stay finds it changed and does nothing.
  std::uint64_t generation = 0;
  // Room for the handlers of the connection's reads, writes and idle watch, one of each at a
  // time: every handler holds the connection, so the room outlives it.
  sockets::HandlerMemory read_memory;
  sockets::HandlerMemory write_memory;
  sockets::HandlerMemory watch_memory;

  sockets::DrainingSocket& Lowest() { return tls ? tls->next_layer() : socket; }
  // Runs `io` with the stream the bytes go through.
  template <class Action>
  void Io(Action&& io) {
    if (tls) {
      io(*tls);
    } else {
      io(socket);
    }
  }
  std::string_view Buffered() const { return {in.data() + in_begin, in_end - in_begin}; }

  // Room for the next read after the bytes buffered: those are moved to the front first, and
  // the buffer grows (for a head larger than it, up to `most` bytes) only when they fill it.
  std::span<char> ReadSpace(std::size_t most) {
    if (in_begin == in_end) {
      in_begin = in_end = 0;
    } else if (in_begin > 0) {
      std::memmove(in.data(), in.data() + in_begin, in_end - in_begin);
      in_end -= in_begin;
      in_begin = 0;
    }
    if (in_end == in.size() && in.size() < most + read_size) in.resize(in.size() * 2);
    return {in.data() + in_end, std::min(in.size() - in_end, read_size)};
  }

  void Close() {
    boost::system::error_code ignored;
    Lowest().close(ignored);
  }
};

}  // namespace orv::platform::http::detail
