#pragma once
// TLS upstreams for host tests: a server context that asks for a client certificate without
// checking it (the upstream then tells which came), and items added to a running node's
// certificate store through its control API.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "tests/support/gateway_host/gateway_host_process.hpp"

namespace orv::test_support {

// The caller frees the context (SSL_CTX_free) once the upstream holds it.
inline SSL_CTX* ClientCertificateAskingContext(EVP_PKEY* key, X509* cert) {
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls, cert);
  SSL_CTX_use_PrivateKey(tls, key);
  SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  return tls;
}

// Adds a PEM item (a certificate with its key, or a public key) to the node's certificates;
// its id.
inline std::string AddToNodeCertificates(const GatewayHostProcess& host, const std::string& pem) {
  platform::curl::HttpRequest request{
      .method = "POST", .url = host.url() + "/orv/certs", .body = pem};
  request.headers = {{"X-Orv-Authorization", "test-secret"}};
  request.no_proxy = true;
  auto added = platform::curl::Perform(request);
  EXPECT_TRUE(added && added->status == 200) << (added ? added->body : added.error().message);
  return added ? record::ParseJsonOrThrow(added->body)["id"].get<std::string>() : std::string();
}

}  // namespace orv::test_support
