/*
 * Opens a connection to a Redis server and exchanges commands and replies over it, plain or
 * through TLS. Open runs Dial, which resolves, connects and, for TLS, shakes hands. Queue gathers
 * encoded commands in `out`, WriteAll sends them, and ReadReply feeds bytes from `in` to the
 * parser until a reply is whole. Read and write failures go through Broken, whose flag stays set,
 * because a stream stopped part way no longer pairs replies with commands. Plain reads with a
 * deadline use system calls directly; TLS traffic, write waits and unlimited reads run on the
 * connection's own I/O context.
 */
#include "platform/redis/connection.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/redis/errors.hpp"
#include "platform/redis/tcp_acknowledged.hpp"

namespace orv::platform::redis {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Loading the CA certificates does not throw on failure: the message is kept in `error`, and Dial
// reports it as kUnavailable on the connection attempt that needed them.
class TlsContext {
 public:
  explicit TlsContext(const TlsOptions& options)
      : ctx(asio::ssl::context::tls_client), verify(!options.insecure_skip_verify) {
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    // Without verification no CA is consulted, so a missing CA file cannot fail such a connection.
    if (!verify) return;
    error_code ec;
    if (!options.ca_file.empty()) {
      ctx.load_verify_file(options.ca_file, ec);
      if (ec) error = "loading CA file " + options.ca_file + ": " + ec.message();
    } else {
      ctx.set_default_verify_paths(ec);
      if (ec) error = "loading the system's CA store: " + ec.message();
    }
  }

  asio::ssl::context ctx;
  bool verify;
  std::optional<std::string> error;
};

std::shared_ptr<TlsContext> MakeTlsContext(const TlsOptions& options) {
  // The null pointer is what Dial later takes as the choice of plain TCP.
  if (!options.enabled) return nullptr;
  return std::make_shared<TlsContext>(options);
}

bool IsSelfConnected(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_len = sizeof local;
  socklen_t peer_len = sizeof peer;
  // A socket whose ends cannot be read counts as not self-connected, so Dial carries on with it.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
    return false;
  }
  if (local.ss_family != peer.ss_family) return false;
  if (local.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in&>(peer);
    // Both ports are in network byte order, so they compare equal without conversion.
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (local.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(peer);
    return a.sin6_port == b.sin6_port &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

int SendWithoutWaiting(int fd, std::string_view bytes, std::size_t& offset) {
  while (offset < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal that
    // could end the process. MSG_DONTWAIT is needed because WaitInReads may have put the socket in
    // blocking mode.
    const ssize_t sent =
        ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      offset += static_cast<std::size_t>(sent);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Either errno name comes back as EAGAIN, so the caller has one value to test. `offset`
      // already covers what went out, and the next call resumes there.
      return EAGAIN;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

void MakeReadRoom(std::vector<char>& in, std::size_t& begin, std::size_t& end) {
  if (begin == end) {
    begin = end = 0;
  } else if (end == in.size()) {
    // With a 16-byte buffer and unread bytes [10, 16), the 6 bytes move to the front and the range
    // becomes [0, 6), leaving 10 free. The ranges may overlap, hence memmove.
    if (begin > 0) {
      std::memmove(in.data(), in.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    } else {
      in.resize(in.size() * 2);
    }
  }
}

Result<std::pair<std::string, std::string>> SplitAddress(const std::string& address) {
  std::string host;
  std::string port;
  if (!address.empty() && address.front() == '[') {
    // For "[::1]:6379" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and the
    // port starts at 6.
    auto close = address.find("]:");
    if (close == std::string::npos)
      return Fail("redis: bad address \"" + address + "\"", ErrorKind::kUnavailable);
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    // The last colon separates the port, so an unbracketed "::1:6379" also yields "::1" and
    // "6379".
    auto colon = address.rfind(':');
    if (colon == std::string::npos)
      return Fail("redis: bad address \"" + address + "\"", ErrorKind::kUnavailable);
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  int value = 0;
  for (char c : port) {
    // The range is tested before the next digit is added, so `value` stays at or below 655359 and
    // cannot overflow however long the text is. "70000" ends the loop at 70000 and is refused
    // below; one more digit would set -1 here.
    if (c < '0' || c > '9' || value > 65535) {
      value = -1;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (port.empty() || value <= 0 || value > 65535) {
    return Fail("redis: bad port in address \"" + address + "\"", ErrorKind::kUnavailable);
  }
  // ":6379" therefore means the local host over IPv4.
  if (host.empty()) host = "127.0.0.1";
  return std::make_pair(host, port);
}

// Declaration order matters: members are destroyed in reverse, so `tls`, which refers to `sock`,
// goes before it, and `sock` goes before the `io` it is registered with.
struct Connection::Impl {
  using Deadline = std::optional<Clock::time_point>;

  ConnectParams params;
  // The address without its port, kept for the TLS server name and the certificate check.
  std::string host;
  asio::io_context io{1};
  tcp::socket sock{io};
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  std::string out;
  std::vector<char> in = std::vector<char>(kInitialBuffer);
  // The unread bytes of `in` are [in_begin, in_end); free room runs from in_end to the buffer's
  // end.
  std::size_t in_begin = 0;
  std::size_t in_end = 0;
  RespReader reader;
  bool broken = false;
  // A plain connection's socket blocks, with the read limit as its receive limit: a reply
  // asked for is awaited in the read itself.
  bool waits_in_read = false;
  // Atomic because Interrupt sets it from another thread. It is not cleared again, so later reads
  // on this connection fail with kClosed too.
  std::atomic<bool> interrupted{false};
  Clock::time_point created = Clock::now();
  // Moves forward after a complete exchange; Send and ReadUnlimited leave it alone.
  Clock::time_point last_used = created;
  // Bytes handed to the socket since it opened (plain connections).
  std::uint64_t bytes_sent = 0;

  static constexpr std::size_t kInitialBuffer = 16 * 1024;
  static constexpr std::size_t kKeepBuffer = 1024 * 1024;

  // Marks the connection unusable as well as wording the error, so call it just for failures that
  // end the connection.
  Error Broken(ErrorKind kind, std::string_view what) {
    broken = true;
    return MakeError(kind, "redis " + params.address + ": " + std::string(what));
  }

  static std::string Millis(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
  }

  // Runs handlers until `done` or the deadline. On expiry `cancel` aborts the pending
  // operation and its handler is drained, so no handler outlives the caller's frame.
  template <class Cancel>
  bool RunUntil(const bool& done, Deadline deadline, Cancel cancel) {
    // An I/O context that ran out of work stays stopped and returns from run_one at once; without
    // the restart the loops here would spin and the handler would not run.
    io.restart();
    while (!done) {
      if (deadline) {
        if (Clock::now() >= *deadline) break;
        // One handler may be just a step of a longer operation, or the one Interrupt posted, so
        // `done` is tested again after each.
        io.run_one_until(*deadline);
      } else {
        io.run_one();
      }
      if (io.stopped()) io.restart();
    }
    if (done) return true;
    // The operation may still complete normally while being cancelled; the result is a timeout all
    // the same.
    cancel();
    io.restart();
    while (!done) {
      io.run_one();
      if (io.stopped()) io.restart();
    }
    return false;
  }

  // Waits until the socket has something to read (or has failed: the read tells which), or
  // the deadline passes (false).
  bool WaitReadable(Clock::time_point deadline) {
    for (;;) {
      // Rounding up keeps the wait from ending early: 0.4 ms left becomes a 1 ms poll, where
      // rounding down would give 0 and report a timeout.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd pfd{};
      pfd.fd = sock.native_handle();
      pfd.events = POLLIN;
      // The cap keeps a far deadline within poll's int. The loop works out the time left again, so
      // reaching the cap or being interrupted by a signal merely starts another wait.
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // the read that follows reports it
    }
  }

  // Whether the next read may block until the socket's receive limit: only when that ends
  // no later than the deadline (give or take a millisecond), as for the first read of a
  // reply; a later read, with less time left, waits with `poll` until the deadline instead.
  bool WaitsInRead(Deadline deadline) const {
    // With a 3000 ms limit, the first read starts microseconds after the deadline was set and
    // passes thanks to the extra millisecond. After 500 ms it fails, as blocking could last 500 ms
    // too long. With no deadline it is false, since Interrupt could not end a blocking recv.
    return waits_in_read && deadline &&
           Clock::now() + params.read_timeout <= *deadline + std::chrono::milliseconds(1);
  }

  void CancelSocket() {
    error_code ignored;
    sock.cancel(ignored);
  }

  Error ReadFailure(const error_code& ec) {
    // Tested first because Interrupt's cancel reaches the read as an ordinary error, which would
    // otherwise be reported as a lost connection.
    if (interrupted) return Broken(ErrorKind::kClosed, "subscription closed");
    // A truncated stream means the peer closed TCP without TLS's closing message; it is treated
    // like a plain close.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      return Broken(ErrorKind::kConnectionLost, "connection closed by the server");
    }
    return Broken(ErrorKind::kConnectionLost, "read: " + ec.message());
  }

  // Returns at least one byte or an error. `size` must be above zero, because recv with no room
  // returns 0, which is taken here for the server closing; MakeReadRoom sees to that.
  Result<std::size_t> ReadSome(char* data, std::size_t size, Deadline deadline,
                               std::chrono::milliseconds limit) {
    for (;;) {
      if (interrupted) return std::unexpected(Broken(ErrorKind::kClosed, "subscription closed"));
      if (tls) {
        bool done = false;
        error_code ec;
        std::size_t got = 0;
        tls->async_read_some(asio::buffer(data, size), [&](const error_code& e, std::size_t n) {
          ec = e;
          got = n;
          done = true;
        });
        // The lambda above writes to locals by reference, which holds because RunUntil returns
        // after the handler has run, on expiry too.
        if (!RunUntil(done, deadline, [&] { CancelSocket(); })) {
          return std::unexpected(Broken(ErrorKind::kTimeout, "no reply within " + Millis(limit)));
        }
        if (ec) return std::unexpected(ReadFailure(ec));
        if (got > 0) return got;
        continue;
      }
      const ssize_t got =
          ::recv(sock.native_handle(), data, size, WaitsInRead(deadline) ? 0 : MSG_DONTWAIT);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) return std::unexpected(ReadFailure(asio::error::eof));
      if (errno == EINTR) continue;
      // EAGAIN arrives both from a non-blocking read with nothing there and from a blocking one
      // whose receive limit ran out. In the second case WaitReadable finds the deadline at hand
      // and the timeout follows.
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(ReadFailure(error_code(errno, boost::system::system_category())));
      }
      if (deadline) {
        // A reply within a time limit: waited for on the socket alone, which costs one system
        // call where the I/O context's wait costs its queues, locks and timers.
        if (!WaitReadable(*deadline)) {
          return std::unexpected(Broken(ErrorKind::kTimeout, "no reply within " + Millis(limit)));
        }
        continue;
      }
      // Without a limit (a subscription), the wait is the I/O context's, which Interrupt ends.
      bool done = false;
      error_code wait_ec;
      sock.async_wait(tcp::socket::wait_read, [&](const error_code& e) {
        wait_ec = e;
        done = true;
      });
      if (!RunUntil(done, deadline, [&] { CancelSocket(); })) {
        return std::unexpected(Broken(ErrorKind::kTimeout, "no reply within " + Millis(limit)));
      }
      // A cancelled wait goes round again, and the check at the top of the loop turns it into
      // kClosed; Interrupt sets its flag before it posts the cancel.
      if (wait_ec && wait_ec != asio::error::operation_aborted) {
        return std::unexpected(ReadFailure(wait_ec));
      }
    }
  }

  Status WriteAll() {
    const auto limit = params.write_timeout;
    // One deadline covers the whole buffer, however many partial sends it takes.
    const Deadline deadline = Clock::now() + limit;
    std::string pending;
    // Taking the commands out first means a failed write leaves none of them queued.
    pending.swap(out);
    if (tls) {
      bool done = false;
      error_code ec;
      asio::async_write(*tls, asio::buffer(pending), [&](const error_code& e, std::size_t) {
        ec = e;
        done = true;
      });
      if (!RunUntil(done, deadline, [&] { CancelSocket(); })) {
        return std::unexpected(
            Broken(ErrorKind::kTimeout, "write did not finish within " + Millis(limit)));
      }
      if (ec) return std::unexpected(Broken(ErrorKind::kConnectionLost, "write: " + ec.message()));
    } else {
      std::size_t offset = 0;
      while (offset < pending.size()) {
        const std::size_t from = offset;
        const int failed = SendWithoutWaiting(sock.native_handle(), pending, offset);
        // Counted before the result is looked at, so bytes sent ahead of an error are included.
        bytes_sent += offset - from;
        if (failed != EAGAIN) {
          if (failed == 0) break;
          const error_code ec(failed, boost::system::system_category());
          return std::unexpected(Broken(ErrorKind::kConnectionLost, "write: " + ec.message()));
        }
        // The socket's send buffer is full: wait until it takes more, then resume at `offset`.
        bool done = false;
        error_code wait_ec;
        sock.async_wait(tcp::socket::wait_write, [&](const error_code& e) {
          wait_ec = e;
          done = true;
        });
        if (!RunUntil(done, deadline, [&] { CancelSocket(); })) {
          return std::unexpected(
              Broken(ErrorKind::kTimeout, "write did not finish within " + Millis(limit)));
        }
        if (wait_ec)
          return std::unexpected(Broken(ErrorKind::kConnectionLost, "write: " + wait_ec.message()));
      }
    }
    // Keep the buffer's capacity for the next request.
    pending.clear();
    out.swap(pending);
    return Ok();
  }

  Status ReadReply(Reply& reply, Deadline deadline, std::chrono::milliseconds limit) {
    for (;;) {
      // Bytes already received are parsed before more are read, since one read may bring several
      // replies; reading first could wait for data the server has no reason to send.
      if (in_begin < in_end) {
        std::size_t used = 0;
        std::string error;
        auto status = reader.Parse(std::string_view(in.data() + in_begin, in_end - in_begin), used,
                                   reply, error);
        // Advances for an unfinished reply too, so bytes the parser has taken are not offered to
        // it twice.
        in_begin += used;
        if (status == RespReader::Status::Done) {
          if (in_begin == in_end) {
            in_begin = in_end = 0;
            // Gives back the memory of a large reply. Doubling from 16 KiB reaches exactly 1 MiB,
            // which is kept; a 2 MiB buffer is replaced by a 16 KiB one once it is empty.
            if (in.size() > kKeepBuffer) in = std::vector<char>(kInitialBuffer);
          }
          return Ok();
        }
        if (status == RespReader::Status::Error) {
          return std::unexpected(Broken(ErrorKind::kProtocol, "protocol error: " + error));
        }
      }
      MakeReadRoom(in, in_begin, in_end);
      auto got = ReadSome(in.data() + in_end, in.size() - in_end, deadline, limit);
      if (!got) return std::unexpected(got.error());
      in_end += *got;
    }
  }

  // Makes a plain socket block with the read limit as its receive limit (see `waits_in_read`).
  // Without a positive limit (a zero receive limit is none at all), or should the socket refuse,
  // every read stays non-blocking and waits with `poll`. Reads and writes pass their own flags
  // to the system, so the socket's mode is the blocking reads' alone; the I/O context only
  // waits on it.
  void WaitInReads() {
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(params.read_timeout);
    if (limit.count() <= 0) return;
    const int fd = sock.native_handle();
    timeval tv{};
    // A limit of 1500 ms is 1500000 microseconds, giving 1 second and 500000 microseconds.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000000);
    // The receive limit is set before the socket is made blocking; in the other order a refusal
    // here would leave reads that block without end.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return;
    waits_in_read = true;
  }

  Status Dial() {
    auto parts = SplitAddress(params.address);
    if (!parts) return std::unexpected(parts.error());
    host = parts->first;
    const auto limit = params.dial_timeout;
    // Lookup, connect and handshake share this deadline: with 5000 ms, a lookup of 2000 ms leaves
    // 3000 ms for the rest.
    const Deadline deadline = Clock::now() + limit;

    error_code ec;
    // A numeric address needs no lookup, and `is_ip` later decides how the certificate is matched.
    const auto ip = asio::ip::make_address(host, ec);
    const bool is_ip = !ec;
    std::vector<tcp::endpoint> endpoints;
    if (is_ip) {
      endpoints.emplace_back(ip, static_cast<unsigned short>(std::stoi(parts->second)));
    } else {
      tcp::resolver resolver(io);
      bool done = false;
      error_code rec;
      resolver.async_resolve(host, parts->second,
                             [&](const error_code& e, const tcp::resolver::results_type& r) {
                               rec = e;
                               for (const auto& entry : r) endpoints.push_back(entry.endpoint());
                               done = true;
                             });
      if (!RunUntil(done, deadline, [&] { resolver.cancel(); })) {
        return std::unexpected(Broken(ErrorKind::kUnavailable,
                                      "resolving " + host + ": no answer within " + Millis(limit)));
      }
      if (rec)
        return std::unexpected(
            Broken(ErrorKind::kUnavailable, "resolving " + host + ": " + rec.message()));
    }

    bool done = false;
    error_code cec;
    asio::async_connect(sock, endpoints, [&](const error_code& e, const tcp::endpoint&) {
      cec = e;
      done = true;
    });
    // Closing rather than cancelling matters: async_connect moves on to the next endpoint after a
    // failed attempt, but gives up once the socket is closed.
    if (!RunUntil(done, deadline, [&] {
          error_code ignored;
          sock.close(ignored);
        })) {
      return std::unexpected(
          Broken(ErrorKind::kUnavailable, "dial: no answer within " + Millis(limit)));
    }
    if (cec) return std::unexpected(Broken(ErrorKind::kUnavailable, "dial: " + cec.message()));
    // Checked before anything is written. On this error Open destroys the Impl, which closes the
    // socket and releases the port.
    if (IsSelfConnected(sock.native_handle())) {
      return std::unexpected(
          Broken(ErrorKind::kUnavailable, "dial: connected to itself, nothing listens there"));
    }
    // Sends small requests at once instead of holding them back to be merged. Neither option is
    // essential, so `ec` is not looked at.
    sock.set_option(tcp::no_delay(true), ec);
    sock.set_option(asio::socket_base::keep_alive(true), ec);

    if (params.tls) {
      if (params.tls->error)
        return std::unexpected(Broken(ErrorKind::kUnavailable, "TLS: " + *params.tls->error));
      tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(sock, params.tls->ctx);
      SSL* ssl = tls->native_handle();
      // The server name extension carries host names, not IP addresses.
      if (!is_ip) SSL_set_tlsext_host_name(ssl, host.c_str());
      if (params.tls->verify) {
        tls->set_verify_mode(asio::ssl::verify_peer);
        // Chain verification alone would accept a certificate issued for another host; this ties
        // it to the one dialled. An IP address is matched against the certificate's IP entries, a
        // name against its host names.
        X509_VERIFY_PARAM* checks = SSL_get0_param(ssl);
        if (is_ip) {
          X509_VERIFY_PARAM_set1_ip_asc(checks, host.c_str());
        } else {
          X509_VERIFY_PARAM_set1_host(checks, host.c_str(), 0);
        }
      } else {
        tls->set_verify_mode(asio::ssl::verify_none);
      }
      done = false;
      error_code hec;
      tls->async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
        hec = e;
        done = true;
      });
      if (!RunUntil(done, deadline, [&] { CancelSocket(); })) {
        return std::unexpected(
            Broken(ErrorKind::kUnavailable, "TLS handshake: no answer within " + Millis(limit)));
      }
      if (hec) {
        // A rejected certificate shows up as a general handshake error, so OpenSSL's own verdict
        // is fetched to name the reason.
        const long verify = SSL_get_verify_result(ssl);
        if (params.tls->verify && verify != X509_V_OK) {
          return std::unexpected(
              Broken(ErrorKind::kUnavailable, std::string("TLS: certificate not accepted: ") +
                                                  X509_verify_cert_error_string(verify)));
        }
        return std::unexpected(Broken(ErrorKind::kUnavailable, "TLS handshake: " + hec.message()));
      }
    } else {
      WaitInReads();
    }
    return Ok();
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
  // The overload with an error code keeps a failing close from throwing out of the destructor.
  error_code ignored;
  impl_->sock.close(ignored);
}

Result<std::unique_ptr<Connection>> Connection::Open(const ConnectParams& params) {
  // A connection's event loop takes descriptors of its own (and a name lookup a thread): a
  // process out of them fails this connection, never the caller.
  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>();
    impl->params = params;
    if (auto dialled = impl->Dial(); !dialled) return std::unexpected(dialled.error());
  } catch (const boost::system::system_error& e) {  // the event loop's descriptors
    return Fail("redis " + params.address + ": " + e.what(), ErrorKind::kUnavailable);
  } catch (const std::system_error& e) {  // the name lookup's thread
    return Fail("redis " + params.address + ": " + e.what(), ErrorKind::kUnavailable);
  }
  // The constructor is private, which make_unique cannot reach.
  std::unique_ptr<Connection> conn(new Connection(std::move(impl)));

  // steps[i] names the command that replies[i] answers, so every Queue here needs its push_back.
  // The label for AUTH leaves the password out of error messages.
  std::vector<std::string> steps;
  if (!params.password.empty()) {
    conn->Queue({"AUTH", params.password});
    steps.push_back("AUTH");
  }
  // A new connection starts in database 0. AUTH is queued ahead of this because a server that
  // requires a password refuses SELECT before it.
  if (params.db != 0) {
    conn->Queue({"SELECT", std::to_string(params.db)});
    steps.push_back("SELECT " + std::to_string(params.db));
  }
  // Over TLS the server's session tickets follow the handshake; reading one reply consumes
  // them, so later liveness checks see a quiet socket.
  if (params.tls && steps.empty()) {
    conn->Queue({"PING"});
    steps.push_back("PING");
  }
  if (steps.empty()) return conn;
  std::vector<Reply> replies;
  if (auto sent = conn->Exchange(steps.size(), replies); !sent) {
    // A timeout or lost connection during these steps is turned into kUnavailable, as the
    // connection was never handed out.
    return std::unexpected(MakeError(ErrorKind::kUnavailable, sent.error().message));
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (replies[i].IsError()) {
      return Fail("redis " + params.address + ": " + steps[i] + " failed: " + replies[i].str,
                  ErrorKind::kUnavailable);
    }
  }
  return conn;
}

void Connection::Queue(const Command& command) { AppendCommand(impl_->out, command); }

Status Connection::Exchange(std::size_t count, std::vector<Reply>& out) {
  // Replies already in `out` stay: with 2 there and a count of 3, it grows to 5 and indexes 2 to 4
  // are filled. On failure the added entries remain.
  const std::size_t first = out.size();
  out.resize(first + count);
  return ExchangeInto(std::span<Reply>(out).subspan(first));
}

// `out` must have one entry for each command queued, or replies are left over for the next
// exchange. After a failure, entries past the failing one are untouched.
Status Connection::ExchangeInto(std::span<Reply> out) {
  if (impl_->broken)
    return std::unexpected(impl_->Broken(ErrorKind::kConnectionLost, "connection already failed"));
  if (auto written = impl_->WriteAll(); !written) return written;
  const auto limit = impl_->params.read_timeout;
  // The read limit starts after the write has finished and covers all the replies together.
  const auto deadline = Clock::now() + limit;
  for (Reply& reply : out) {
    if (auto read = impl_->ReadReply(reply, deadline, limit); !read) return read;
  }
  impl_->last_used = Clock::now();
  return Ok();
}

Status Connection::Send() {
  if (impl_->broken)
    return std::unexpected(impl_->Broken(ErrorKind::kConnectionLost, "connection already failed"));
  return impl_->WriteAll();
}

Status Connection::ReadUnlimited(Reply& out) {
  // With no deadline the wait cannot time out, so the zero limit, used just in the timeout
  // message, does not matter.
  return impl_->ReadReply(out, std::nullopt, std::chrono::milliseconds(0));
}

// The flag must be set before the cancel is posted. The cancel runs on the reading thread inside
// RunUntil, after the wait has been started, so an Interrupt arriving between the flag check and
// the wait still ends it.
void Connection::Interrupt() {
  impl_->interrupted = true;
  asio::post(impl_->io, [impl = impl_.get()] { impl->CancelSocket(); });
}

bool Connection::healthy() const { return !impl_->broken; }

bool Connection::LooksAlive() {
  // Leftover bytes would be taken for the answer to the next command.
  if (impl_->broken || impl_->in_begin != impl_->in_end) return false;
  if (!impl_->tls) return true;
  // Bytes OpenSSL has already decrypted no longer show on the socket, so poll would miss them.
  if (SSL_pending(impl_->tls->native_handle()) > 0) return false;
  pollfd pfd{};
  pfd.fd = impl_->sock.native_handle();
  pfd.events = POLLIN;
  // Zero means quiet; readable data, a hang-up or a failed poll all count as not alive.
  return ::poll(&pfd, 1, 0) == 0;
}

std::uint64_t Connection::bytes_sent() const { return impl_->bytes_sent; }

bool Connection::NothingAcknowledgedSince(std::uint64_t sent) const {
  // `bytes_sent` is not kept for TLS, so there is nothing to compare.
  if (impl_->tls) return false;
  const auto acknowledged = BytesAcknowledged(impl_->sock.native_handle());
  // The kernel's count takes in the opening SYN, one sequence number before the first byte.
  return acknowledged && *acknowledged <= sent + 1;
}

const std::string& Connection::address() const { return impl_->params.address; }
Connection::Clock::time_point Connection::created() const { return impl_->created; }
Connection::Clock::time_point Connection::last_used() const { return impl_->last_used; }

}  // namespace orv::platform::redis
