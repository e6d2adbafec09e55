#pragma once
// A TLS upstream that asks for a client certificate without checking it and answers every
// request with the subject common name of the one presented ("none" without one).
//
//   ScriptedUpstream upstream(AnswerClientName, ClientNameContext(key.get(), cert.get()).get());
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "tests/support/platform/scripted_upstream.hpp"

namespace orv::test_support {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

inline std::unique_ptr<SSL_CTX, SslCtxFree> ClientNameContext(EVP_PKEY* key, X509* cert) {
  std::unique_ptr<SSL_CTX, SslCtxFree> tls(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_use_certificate(tls.get(), cert);
  SSL_CTX_use_PrivateKey(tls.get(), key);
  SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  return tls;
}

inline void AnswerClientName(PeerConnection& peer) {
  while (peer.ReadRequest()) {
    std::string name = peer.ClientCommonName();
    if (name.empty()) name = "none";
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(name.size()) + "\r\n\r\n" +
               name);
  }
}

}  // namespace orv::test_support
