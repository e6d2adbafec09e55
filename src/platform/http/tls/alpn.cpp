/*
 * Answers a client's ALPN offer with "h2" when the context or the connection is flagged for
 * HTTP/2. Both flags are plain non-null pointers: the callback's argument and an ex-data slot,
 * which must be set before the callback runs.
 */
#include "platform/http/tls/alpn.hpp"

#include <openssl/ssl.h>

#include <cstring>

namespace orv::platform::http::detail {
namespace {

int MarkIndex() {
  // Allocated once, on first use, so marking and reading share the slot.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int Choose(SSL* ssl, const unsigned char** out, unsigned char* out_length,
           const unsigned char* offered, unsigned int offered_length, void* arg) {
  const bool serves_http2 = arg != nullptr || SSL_get_ex_data(ssl, MarkIndex()) != nullptr;
  if (!serves_http2) return SSL_TLSEXT_ERR_NOACK;
  // The client's list: names, each after its length byte.
  for (unsigned int at = 0; at < offered_length;) {
    const unsigned int length = offered[at];
    // A name running past the end stops the scan: length 5 at 0 in a 3-byte list gives 6 > 3.
    if (at + 1 + length > offered_length) break;
    if (length == 2 && std::memcmp(offered + at + 1, "h2", 2) == 0) {
      *out = offered + at + 1;
      *out_length = 2;
      return SSL_TLSEXT_ERR_OK;
    }
    at += 1 + length;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

void ChooseProtocolByAlpn(SSL_CTX* ctx, bool offer_http2) {
  static int serves = 1;
  SSL_CTX_set_alpn_select_cb(ctx, Choose, offer_http2 ? &serves : nullptr);
}

void MarkServesHttp2(SSL* ssl) {
  static int mark = 1;
  SSL_set_ex_data(ssl, MarkIndex(), &mark);
}

bool AgreedOnHttp2(SSL* ssl) {
  const unsigned char* chosen = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &chosen, &length);
  // Without an agreed protocol the length is 0, which keeps the null pointer unread.
  return length == 2 && chosen[0] == 'h' && chosen[1] == '2';
}

}  // namespace orv::platform::http::detail
