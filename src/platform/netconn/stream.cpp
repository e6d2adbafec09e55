/*
 * Opens outgoing TCP and TLS connections and moves bytes over them under time limits. Dial
 * resolves the address, tries the results in order and, for TLS, wraps the socket in an SSL
 * session and completes the handshake. Read and Write do not wait: they return a state, and
 * WriteAll and ReadSome turn kWantRead or kWantWrite into a poll before they try again. A
 * TlsClientContext is made before dialing and holds the trusted roots and the verify flag that
 * Dial reads.
 */
#include "platform/netconn/stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "lib/netaddr/host_port.hpp"
#include "lib/netaddr/ip.hpp"
#include "platform/netconn/tls_socket.hpp"

namespace orv::platform::netconn {

using Clock = std::chrono::steady_clock;

// Owns the SSL_CTX. SSL_new takes its own reference to it, so a connection may outlive this
// object.
class TlsClientContext {
 public:
  SSL_CTX* ctx = nullptr;
  bool verify = true;
  ~TlsClientContext() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

std::string OpenSslError() {
  // Reports the oldest queued error and drops the rest: the queue belongs to the thread, and
  // leftovers would be blamed on a later operation.
  unsigned long e = ERR_get_error();
  if (e == 0) return "TLS error";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Milliseconds left until `deadline` for poll; -1 without a deadline.
int MillisLeft(std::optional<Clock::time_point> deadline) {
  // A deadline already passed gives 0, so poll looks once without waiting; a negative value would
  // make it wait forever.
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
bool WaitReady(int fd, short events, std::optional<Clock::time_point> deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    // The time left is computed anew in each round, so an interrupted poll does not start the full
    // wait again.
    int rc = ::poll(&p, 1, MillisLeft(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return true;  // the next operation reports the fault
  }
}

// Owns the descriptor from construction on and closes it when destroyed.
class TcpConnection : public Connection {
 public:
  TcpConnection(int fd, std::string remote) : fd_(fd) { remote_address_ = std::move(remote); }
  ~TcpConnection() override { ::close(fd_); }
  int fd() const override { return fd_; }

  IoResult Read(char* data, std::size_t size) override {
    while (true) {
      ssize_t n = ::recv(fd_, data, size, 0);
      if (n > 0) return {static_cast<std::size_t>(n), IoState::kOk, {}};
      if (n == 0) return {0, IoState::kEof, {}};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, IoState::kWantRead, {}};
      return {0, IoState::kError, std::strerror(errno)};
    }
  }

  IoResult Write(const char* data, std::size_t size) override {
    while (true) {
      // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends
      // the process by default; with it the call fails with EPIPE.
      ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n >= 0) return {static_cast<std::size_t>(n), IoState::kOk, {}};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, IoState::kWantWrite, {}};
      return {0, IoState::kError, std::strerror(errno)};
    }
  }

  void Shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

 protected:
  int fd_;
};

// Owns the SSL session besides the socket. The derived destructor runs first, so the session is
// freed while its descriptor is still open.
class TlsConnection : public TcpConnection {
 public:
  TlsConnection(int fd, std::string remote, SSL* ssl)
      : TcpConnection(fd, std::move(remote)), ssl_(ssl) {}
  ~TlsConnection() override { SSL_free(ssl_); }

  IoResult Read(char* data, std::size_t size) override {
    std::size_t got = 0;
    int rc = SSL_read_ex(ssl_, data, size, &got);
    if (rc == 1) return {got, IoState::kOk, {}};
    return Failed(rc);
  }

  IoResult Write(const char* data, std::size_t size) override {
    // OpenSSL leaves a write of zero bytes undefined, so it is answered here as done.
    if (size == 0) return {};
    std::size_t put = 0;
    int rc = SSL_write_ex(ssl_, data, size, &put);
    if (rc == 1) return {put, IoState::kOk, {}};
    return Failed(rc);
  }

 private:
  // Turns OpenSSL's result into an IoState. A Read can end in kWantWrite and a Write in kWantRead,
  // because TLS sends and receives messages of its own; callers must wait for what the state
  // names, not for the direction they asked for.
  IoResult Failed(int rc) {
    switch (SSL_get_error(ssl_, rc)) {
      case SSL_ERROR_WANT_READ:
        return {0, IoState::kWantRead, {}};
      case SSL_ERROR_WANT_WRITE:
        return {0, IoState::kWantWrite, {}};
      case SSL_ERROR_ZERO_RETURN:
        return {0, IoState::kEof, {}};
      case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
          return errno == 0 ? IoResult{0, IoState::kEof, {}}
                            : IoResult{0, IoState::kError, std::strerror(errno)};
        }
        return {0, IoState::kError, OpenSslError()};
      default:
        return {0, IoState::kError, OpenSslError()};
    }
  }

  SSL* ssl_;
};

Error DialError(const std::string& address, std::string reason, ErrorKind kind) {
  return Error("dial tcp " + address + ": " + std::move(reason), kind);
}

}  // namespace

Result<std::shared_ptr<TlsClientContext>> MakeTlsClientContext(const TlsSettings& settings) {
  auto context = std::make_shared<TlsClientContext>();
  context->ctx = SSL_CTX_new(TLS_client_method());
  // On this and later failures the shared pointer frees whatever was made so far.
  if (!context->ctx) return Fail("TLS: " + OpenSslError(), ErrorKind::kInternal);
  SSL_CTX_set_min_proto_version(context->ctx, TLS1_2_VERSION);
  context->verify = !settings.insecure_skip_verify;
  if (context->verify) {
    int loaded = settings.ca_file.empty() ? SSL_CTX_set_default_verify_paths(context->ctx)
                                          : SSL_CTX_load_verify_locations(
                                                context->ctx, settings.ca_file.c_str(), nullptr);
    if (loaded != 1) return Fail("TLS: " + OpenSslError(), ErrorKind::kInvalidArgument);
    // This covers the certificate chain only. The expected host differs by connection, so Dial
    // sets it on each SSL.
    SSL_CTX_set_verify(context->ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(context->ctx, SSL_VERIFY_NONE, nullptr);
  }
  return context;
}

Status Connection::WriteAll(std::string_view bytes, std::chrono::milliseconds limit) {
  // One deadline covers all rounds. If 4 of 10 bytes are taken, the prefix is dropped and the next
  // round offers the other 6. Empty input succeeds without touching the socket.
  auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    IoResult r = Write(bytes.data(), bytes.size());
    if (r.state == IoState::kOk) {
      bytes.remove_prefix(r.n);
      continue;
    }
    if (r.state == IoState::kError || r.state == IoState::kEof) {
      return Fail("write " + remote_address_ + ": " + (r.error.empty() ? "closed" : r.error),
                  ErrorKind::kConnectionLost);
    }
    // After a wait the loop offers the same pointer and length again, as OpenSSL requires when a
    // write is retried; `bytes` may change only after kOk.
    if (!WaitReady(fd(), r.state == IoState::kWantRead ? POLLIN : POLLOUT, deadline)) {
      return Fail("write " + remote_address_ + ": i/o timeout", ErrorKind::kTimeout);
    }
  }
  return {};
}

Result<std::size_t> Connection::ReadSome(char* data, std::size_t size,
                                         std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    // Reads before waiting: an SSL session may already hold decrypted bytes that poll on the
    // socket would not show.
    IoResult r = Read(data, size);
    if (r.state == IoState::kOk) return r.n;
    if (r.state == IoState::kEof) return 0;
    if (r.state == IoState::kError) {
      return Fail("read " + remote_address_ + ": " + r.error, ErrorKind::kConnectionLost);
    }
    if (!WaitReady(fd(), r.state == IoState::kWantRead ? POLLIN : POLLOUT, deadline)) {
      return Fail("read " + remote_address_ + ": i/o timeout", ErrorKind::kTimeout);
    }
  }
}

// The deadline is set before the name lookup and then shared by the connection attempts and the
// TLS handshake, so a slow first address leaves less time for the rest. With a timeout of 0 the
// waits are unbounded.
Result<std::unique_ptr<Connection>> Dial(const std::string& address, const DialOptions& options) {
  auto split = netaddr::SplitHostPort(address);
  if (!split)
    return std::unexpected(DialError(address, split.error().message, ErrorKind::kInvalidArgument));
  std::optional<Clock::time_point> deadline;
  if (options.connect_timeout.count() > 0) deadline = Clock::now() + options.connect_timeout;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(split->host.c_str(), split->port.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(DialError(address, gai_strerror(rc), ErrorKind::kUnavailable));
  }
  int fd = -1;
  // Stays the answer when no socket could be made for any address; otherwise the latest failed
  // attempt replaces it.
  Error last = DialError(address, "no address", ErrorKind::kUnavailable);
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      if (!WaitReady(s, POLLOUT, deadline)) {
        ::close(s);
        last = DialError(address, "i/o timeout", ErrorKind::kTimeout);
        break;
      }
      // Writable means only that the attempt has ended; SO_ERROR tells how. Its value goes into
      // errno so that a late refusal takes the same path below as one connect reported at once.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc != 0) {
      // The text is taken before close, which may change errno.
      last = DialError(address, std::strerror(errno), ErrorKind::kUnavailable);
      ::close(s);
      continue;
    }
    fd = s;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return std::unexpected(last);

  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (options.keep_alive.count() > 0) {
    // The same value sets the idle time and the probe interval: with 30, the first probe goes out
    // after 30 idle seconds and unanswered ones repeat every 30.
    int idle = static_cast<int>(options.keep_alive.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
  }
  if (!options.tls) return std::make_unique<TcpConnection>(fd, address);

  // Until the TlsConnection below exists, nothing owns the session or the socket, so each failure
  // here must free them by hand.
  SSL* ssl = SSL_new(options.tls->ctx);
  if (!ssl) {
    ::close(fd);
    return std::unexpected(DialError(address, "TLS: " + OpenSslError(), ErrorKind::kInternal));
  }
  if (!AttachSocket(ssl, fd)) {
    SSL_free(ssl);
    ::close(fd);
    return std::unexpected(DialError(address, "TLS: " + OpenSslError(), ErrorKind::kInternal));
  }
  // Server name indication carries only host names, so a literal address is not sent. It is also
  // verified differently, against the certificate's IP entries instead of its DNS names.
  bool is_ip = netaddr::ParsesAsIPv4(split->host) || netaddr::ParsesAsIPv6(split->host);
  if (!is_ip) SSL_set_tlsext_host_name(ssl, split->host.c_str());
  if (options.tls->verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(param, split->host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, split->host.c_str(), 0);
    }
  }
  // From here `conn` owns both `fd` and `ssl`; the returns below rely on its destructor, and
  // freeing either by hand would free it twice.
  auto conn = std::make_unique<TlsConnection>(fd, address, ssl);
  while (true) {
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!WaitReady(fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
        return std::unexpected(DialError(address, "TLS handshake timeout", ErrorKind::kTimeout));
      }
      continue;
    }
    // Called even when its text is replaced, since it also empties the error queue. A failed
    // verification is preferred because it names the cause, such as an expired certificate.
    std::string reason = OpenSslError();
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) reason = X509_verify_cert_error_string(verify);
    return std::unexpected(DialError(address, "TLS: " + reason, ErrorKind::kUnavailable));
  }
  return conn;
}

}  // namespace orv::platform::netconn
