#pragma once
// The socket under a TLS connection. OpenSSL's own socket BIO writes with write(), which raises
// SIGPIPE when the peer has closed the connection (ending a process that does not ignore it);
// the BIO attached here sends with MSG_NOSIGNAL, so such a write fails with EPIPE instead.
#include <openssl/ssl.h>

namespace orv::platform::netconn {

// In place of SSL_set_fd; the socket stays the caller's to close. False when OpenSSL could
// not make the BIO.
bool AttachSocket(SSL* ssl, int fd);

}  // namespace orv::platform::netconn
