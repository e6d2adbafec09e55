/*
 * Gives OpenSSL a socket BIO that sends with MSG_NOSIGNAL, so a closed peer causes an error and no
 * SIGPIPE. AttachSocket stores the descriptor in the BIO's data pointer, where BioRead and
 * BioWrite fetch it.
 */
#include "platform/netconn/tls_socket.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace orv::platform::netconn {
namespace {

int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  ssize_t n;
  do {
    n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // The retry flag is what makes SSL_get_error answer WANT_WRITE; without it a full socket buffer
  // would look like a fatal error.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  ssize_t n;
  do {
    n = ::recv(fd, data, static_cast<std::size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// OpenSSL flushes during the handshake and needs success, though nothing is buffered here.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// Built once, on first use, and shared by all connections.
const BIO_METHOD* NoSignalSocket() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

}  // namespace

bool AttachSocket(SSL* ssl, int fd) {
  BIO* bio = BIO_new(NoSignalSocket());
  if (!bio) return false;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  // The session takes over the BIO, but the descriptor stays the caller's to close.
  SSL_set_bio(ssl, bio, bio);
  return true;
}

}  // namespace orv::platform::netconn
