#pragma once
// Internal to this folder: the OpenSSL context built from TlsOptions.
#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "lib/errors/error.hpp"
#include "platform/http/hello_tls.hpp"
#include "platform/http/tls.hpp"

namespace orv::platform::http::detail {

Result<std::shared_ptr<boost::asio::ssl::context>> BuildTlsContext(const TlsOptions& options);

}  // namespace orv::platform::http::detail

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace orv::platform::http::detail {

// Presents `pair` (leaf, intermediates and key) on this one connection; false when OpenSSL
// refuses it.
bool UseKeyPair(SSL* ssl, const KeyPair& pair);

// A server context that presents `pair` (leaf, intermediates and key), loaded once: handing it to
// a connection (SSL_set_SSL_CTX) spares the per-connection check of the key against the leaf.
std::shared_ptr<SSL_CTX> ContextPresenting(const KeyPair& pair);

// Has `choose` pick each hello's settings on the context (hello_tls.cpp); what it returns
// must live as long as the context. With `offer_http2`, each connection is marked as one of a
// listener that serves HTTP/2 (alpn.hpp).
std::shared_ptr<void> InstallHelloChooser(SSL_CTX* ctx, HelloChooser choose, bool offer_http2);

}  // namespace orv::platform::http::detail
