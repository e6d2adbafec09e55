#pragma once
// One Redis connection: TCP or TLS, with time limits on every blocking step. Used by one
// thread at a time (the pool hands it out); only Interrupt() may come from another thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/redis/options.hpp"
#include "platform/redis/reply.hpp"
#include "platform/redis/resp.hpp"

namespace orv::platform::redis {

// TLS settings turned into a ready OpenSSL context, shared by all connections of a client.
class TlsContext;
std::shared_ptr<TlsContext> MakeTlsContext(const TlsOptions& options);

struct ConnectParams {
  std::string address;  // "host:port"
  std::string password;
  int db = 0;
  std::chrono::milliseconds dial_timeout{5000};
  std::chrono::milliseconds read_timeout{3000};
  std::chrono::milliseconds write_timeout{3000};
  std::shared_ptr<TlsContext> tls;  // null: plain TCP
};

// True when the socket's two ends are the same address and port. Dialling a loopback port
// inside the local ephemeral range while nothing listens there can end so (a simultaneous
// open with itself); such a socket answers every command with the command itself and holds
// the port the server needs to come back on.
bool IsSelfConnected(int fd);

// Sends what the socket `fd` takes at once of `bytes` from `offset` on, moving `offset` past
// it: 0 once every byte is out, EAGAIN when the socket is full, else the send error (errno).
int SendWithoutWaiting(int fd, std::string_view bytes, std::size_t& offset);

// Makes room after `end` in a read buffer whose unread bytes are [begin, end): starts over at
// the front when nothing is unread, moves the unread bytes to the front when the buffer is
// full, and doubles it when they fill it all.
void MakeReadRoom(std::vector<char>& in, std::size_t& begin, std::size_t& end);

// Splits "host:port" / "[v6]:port".
Result<std::pair<std::string, std::string>> SplitAddress(const std::string& address);

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Dials, does the TLS handshake, then AUTH and SELECT as configured.
  static Result<std::unique_ptr<Connection>> Open(const ConnectParams& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Adds a command to the outgoing buffer.
  void Queue(const Command& command);
  // Writes the buffer and reads `count` replies into `out`, within the write and read limits.
  Status Exchange(std::size_t count, std::vector<Reply>& out);
  // The same for `out.size()` replies, each parsed over the Reply already there, so that
  // storage kept from an earlier exchange is reused rather than allocated again.
  Status ExchangeInto(std::span<Reply> out);
  // Writes the buffer without reading (subscriptions).
  Status Send();
  // Reads the next reply with no time limit; Interrupt() ends the wait with ErrorKind::kClosed.
  Status ReadUnlimited(Reply& out);
  void Interrupt();

  // False once any I/O or protocol error happened: the connection must not be reused.
  bool healthy() const;
  // Cheap check before reuse: no error so far and nothing unasked kept. A TLS connection's
  // socket is also asked whether the server closed it or sent anything. A plain one is not
  // (that would cost a system call per command): a command on a connection the server has
  // closed fails without the server having seen any of it, which `NothingAcknowledgedSince`
  // tells, so that the caller can send it again on another connection.
  bool LooksAlive();
  // Bytes written on a plain connection since it opened.
  std::uint64_t bytes_sent() const;
  // Whether the server's end has acknowledged none of what was written after `sent` (a
  // `bytes_sent()` taken before): the server cannot have run any of it. Always false over TLS.
  bool NothingAcknowledgedSince(std::uint64_t sent) const;
  const std::string& address() const;
  Clock::time_point created() const;
  Clock::time_point last_used() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::platform::redis
