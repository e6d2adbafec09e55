#pragma once
// Internal to platform/http: one connection of the upstream client to an upstream (plain, or
// TLS over the socket), with the bytes read from it and not yet handed on.
//
// Its read, once started, stays under way from one request to the next: while the connection
// waits in its pool the read is the watch for the upstream closing it (or sending bytes nobody
// asked for), and the request that takes the connection next has its answer read by that same
// read. Whom the read is for is looked up when it completes (`reader`), so handing the
// connection over cancels and starts nothing.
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

#include "platform/http/client/upstream_client.hpp"
#include "platform/sockets/draining_socket.hpp"
#include "platform/sockets/handler_memory.hpp"

namespace orv::platform::http::detail {

using UpstreamTlsStream = boost::asio::ssl::stream<sockets::DrainingSocket>;

struct UpstreamConnection {
  // Room a connection reads into at first and keeps while idle: an ordinary answer's head with
  // a small body. Busy loops hold hundreds of connections, and each one's full read size would
  // spread what a request touches over as many more pages.
  static constexpr std::size_t kFirstReadBytes = 4096;

  UpstreamConnection(boost::asio::io_context& context, std::string key, std::size_t read_size)
      : socket(context), key(std::move(key)), read_size(std::max<std::size_t>(read_size, 1024)),
        in(FirstSize()) {
    socket.NoteReadsIn(&read_done);  // the connection outlives its reads (their handlers hold it)
  }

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
  // The client whose pool the connection goes back to; told when the read completes while
  // the connection is pooled.
  std::weak_ptr<UpstreamClient::Impl> client;
  // The client's kept pool of `key` (kept as long as the client); null: the key is looked up
  // among its other pools.
  std::vector<std::shared_ptr<UpstreamConnection>>* pool = nullptr;
  // The exchange whose answer the read under way is for; null while pooled (the read is then
  // the idle watch) or once nobody waits for it. Held until the read completes.
  std::shared_ptr<UpstreamExchange::Impl> reader;
  bool read_armed = false;  // a read is under way (its completion may be queued already)
  // The socket's latest read has ended (bytes, the end of the stream or a failure), though its
  // completion may not have run yet.
  bool read_done = false;
  bool pooled = false;      // waits in its client's pool
  // Room for the handlers of the connection's reads and writes, one of each at a time: every
  // handler holds the connection, so the room outlives it.
  sockets::HandlerMemory read_memory;
  sockets::HandlerMemory write_memory;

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

  // Room for the next read after the bytes buffered: those are moved to the front first. The
  // buffer doubles when they fill it (a head larger than it, up to `most` bytes), and takes the
  // full read size once a read has filled the room it was given (a larger body on its way).
  std::span<char> ReadSpace(std::size_t most) {
    if (in_begin == in_end) {
      in_begin = in_end = 0;
    } else if (in_begin > 0) {
      std::memmove(in.data(), in.data() + in_begin, in_end - in_begin);
      in_end -= in_begin;
      in_begin = 0;
    }
    if (in_end == in.size() && in.size() < most + read_size) {
      in.resize(in.size() * 2);
    } else if (filled_ && in.size() < read_size) {
      in.resize(read_size);
    }
    offered_ = std::min(in.size() - in_end, read_size);
    return {in.data() + in_end, offered_};
  }
  // `got` bytes were read into the room ReadSpace gave.
  void Commit(std::size_t got) {
    in_end += got;
    filled_ = got > 0 && got == offered_;
  }
  // Nothing buffered: back to the first room, for the connection's stay in the pool.
  void Rewind() {
    in_begin = in_end = 0;
    filled_ = false;
    if (in.size() > FirstSize()) std::vector<char>(FirstSize()).swap(in);
  }

  void Close() {
    boost::system::error_code ignored;
    Lowest().close(ignored);
  }

 private:
  std::size_t FirstSize() const { return std::min(read_size, kFirstReadBytes); }
  std::size_t offered_ = 0;  // the room the last ReadSpace gave
  bool filled_ = false;      // the last read filled it
};

}  // namespace orv::platform::http::detail
