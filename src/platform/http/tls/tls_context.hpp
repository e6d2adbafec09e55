#pragma once
// Internal to platform/http: the OpenSSL context built from TlsOptions.
#include <boost/asio/ssl/context.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/http/tls/hello_tls.hpp"
#include "platform/http/tls/tls.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;

namespace orv::platform::http::detail {

// The context of a server's loop `loop`, made in that loop's TLS library (tls_library.hpp).
Result<std::shared_ptr<boost::asio::ssl::context>> BuildTlsContext(const TlsOptions& options,
                                                                   std::size_t loop = 0);

// The contexts of one server's loops, made from the same options: sessions one loop issues are
// resumed on every other (the process's ticket keys, TicketKeys; sessions of TLS 1.2 clients
// without tickets are added to every loop's cache, by the loops' threads: ServeLoopSessions).
// What it returns must live as long as the contexts.
Result<std::shared_ptr<void>> ShareSessions(const std::vector<SSL_CTX*>& contexts);
// Marks the calling thread as a loop of the server whose contexts `shared` (from ShareSessions;
// null for none) joins. Call on the loop's thread before it serves.
void ServeLoopSessions(const std::shared_ptr<void>& shared);

}  // namespace orv::platform::http::detail

namespace orv::platform::http::detail {

// Presents `pair` (leaf, intermediates and key) on this one connection; false when OpenSSL
// refuses it.
bool UseKeyPair(SSL* ssl, const KeyPair& pair);

// A server context in `library` (null: the default one) that presents `pair` (leaf,
// intermediates and key), loaded once: handing it to a connection (SSL_set_SSL_CTX) spares the
// per-connection check of the key against the leaf. The caller frees it; null when refused.
SSL_CTX* ContextPresenting(const KeyPair& pair, OSSL_LIB_CTX* library);

// Has `choose` pick each hello's settings on the context of a server's loop `loop`
// (hello_tls.cpp); what it returns must live as long as the context. With `offer_http2`, each
// connection is marked as one of a listener that serves HTTP/2 (alpn.hpp). `cipher_list`, the
// listener's own suites in OpenSSL's form (empty: the library's default), is given to every
// connection moved to a context of the chosen settings: that context offers the default set.
std::shared_ptr<void> InstallHelloChooser(SSL_CTX* ctx, HelloChooser choose, bool offer_http2,
                                          std::size_t loop, std::string cipher_list);

}  // namespace orv::platform::http::detail
