/*
 * Runs a blocking TCP or TLS server on threads: one accepts, and each connection gets its own,
 * which wraps the socket in a ServerStream and hands it to the handler. mu_ guards the socket list
 * and the accept count, which the acceptor and the test's calls share. Sockets are shut down to
 * end a conversation but closed only in the destructor, after the joins, so a descriptor number
 * cannot be reused while a handler still holds it.
 */
#include "tests/support/gatewaylib/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/netconn/tls_socket.hpp"
#include "tests/support/loopback_listen.hpp"

namespace orv::test_support {
namespace {

// Borrows the descriptor; the server closes it.
class PlainStream : public ServerStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  long Read(char* data, std::size_t size) override {
    ssize_t n;
    do {
      n = ::recv(fd_, data, size, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long>(n);
  }
  bool WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      // May take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a closed
      // peer fail instead of raising SIGPIPE, which would end the test process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

class TlsStream : public ServerStream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  ~TlsStream() override { SSL_free(ssl_); }
  long Read(char* data, std::size_t size) override {
    std::size_t got = 0;
    if (SSL_read_ex(ssl_, data, size, &got) == 1) return static_cast<long>(got);
    // Has to run before the error queue is cleared, because it inspects that queue. Only a TLS
    // close_notify counts as the end (0); a connection cut without one gives -1.
    int e = SSL_get_error(ssl_, 0);
    ERR_clear_error();
    return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool WriteAll(std::string_view bytes) override {
    std::size_t put = 0;
    // Without partial-write mode SSL_write_ex succeeds only once everything is written, so no loop
    // is needed. An empty write succeeds without a call.
    bool ok = bytes.empty() || SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put) == 1;
    ERR_clear_error();
    return ok;
  }

 private:
  SSL* ssl_;
};

}  // namespace

struct LoopbackServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

LoopbackServer::LoopbackServer(Handler handler, LoopbackServerOptions options)
    : handler_(std::move(handler)) {
  if (!options.cert_pem.empty()) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio =
        BIO_new_mem_buf(options.cert_pem.data(), static_cast<int>(options.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio =
        BIO_new_mem_buf(options.key_pem.data(), static_cast<int>(options.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    if (!cert || !key || SSL_CTX_use_certificate(tls_->ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->ctx, key) != 1) {
      throw std::runtime_error("loopback server: bad certificate or key");
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!options.client_ca_pem.empty()) {
      BIO* ca_bio = BIO_new_mem_buf(options.client_ca_pem.data(),
                                    static_cast<int>(options.client_ca_pem.size()));
      X509* ca = PEM_read_bio_X509(ca_bio, nullptr, nullptr, nullptr);
      BIO_free(ca_bio);
      if (!ca || X509_STORE_add_cert(SSL_CTX_get_cert_store(tls_->ctx), ca) != 1) {
        throw std::runtime_error("loopback server: bad client authority");
      }
      X509_free(ca);
      // SSL_VERIFY_PEER alone would let in a client that sends no certificate.
      SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
  }
  // Listening begins before the constructor returns, so a test may dial at once. tls_ is complete
  // by now, as the threads read it without a lock.
  listen_fd_ = test_support::ListenOnLoopback(port_, "loopback server");
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  // Once the acceptor is gone no socket or thread can be added, so threads_ can be walked without
  // the lock. The shutdowns then wake handlers blocked on their streams; one blocked on anything
  // else would hold up the joins.
  acceptor_.join();
  CloseConnections();
  for (auto& t : threads_) t.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::close(fd);
  }
  ::close(listen_fd_);
  ::close(stop_fd_);
}

int LoopbackServer::Accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

void LoopbackServer::CloseConnections() {
  std::lock_guard lock(mu_);
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

void LoopbackServer::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Answers go out as they are written, not held back for the peer's acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    fds_.push_back(fd);
    // Counted before the TLS handshake, so a client refused there still shows in Accepted().
    ++accepted_;
    // Connections run at the same time on the one handler_ object, so state that it captures needs
    // its own locking.
    threads_.emplace_back([this, fd] {
      if (tls_) {
        SSL* ssl = SSL_new(tls_->ctx);
        platform::netconn::AttachSocket(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          ERR_clear_error();
          SSL_free(ssl);
          return;
        }
        TlsStream stream(ssl);
        handler_(stream);
      } else {
        PlainStream stream(fd);
        handler_(stream);
      }
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

}  // namespace orv::test_support
