#pragma once
// Internal to platform/http: the server side of the application protocol a TLS handshake agrees
// on (ALPN). A listener that serves HTTP/2 chooses "h2" when the client offers it; otherwise no
// protocol is chosen and the connection speaks HTTP/1.1, as it does for clients that offer
// none.
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace orv::platform::http::detail {

// Installs the choice on `ctx`: "h2" for connections of a listener that serves HTTP/2, known
// by `offer_http2` or, on a context that connections are switched to per client hello (which
// several listeners share), by the connection's mark (MarkServesHttp2).
void ChooseProtocolByAlpn(SSL_CTX* ctx, bool offer_http2);
// Marks a connection as one of a listener that serves HTTP/2.
void MarkServesHttp2(SSL* ssl);
// Whether the TLS handshake of `ssl` agreed on "h2".
bool AgreedOnHttp2(SSL* ssl);

}  // namespace orv::platform::http::detail
