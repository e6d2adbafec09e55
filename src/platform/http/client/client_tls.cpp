/*
 * Sets up the client side of TLS in two stages. MakeClientTlsContext builds a context from
 * settings that do not depend on the host, and PrepareClientTls then puts the rest on a single
 * connection. The second must run before the handshake, whose first message carries the server
 * name and the offered protocols.
 */
#include "platform/http/client/client_tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "platform/http/tls/cipher_list.hpp"
#include "platform/http/tls/tls_context.hpp"

namespace orv::platform::http::detail {

Result<std::shared_ptr<boost::asio::ssl::context>> MakeClientTlsContext(const UpstreamTls& tls) {
  namespace asio = boost::asio;
  auto made = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  if (tls.verify_peer) {
    if (tls.ca_file.empty()) {
      made->set_default_verify_paths(ec);
    } else {
      made->load_verify_file(tls.ca_file, ec);
    }
    if (ec) return Fail("trusted roots " + tls.ca_file + ": " + ec.message());
    made->set_verify_mode(asio::ssl::verify_peer);
  } else {
    made->set_verify_mode(asio::ssl::verify_none);
  }
  if (tls.min_version != 0 &&
      SSL_CTX_set_min_proto_version(made->native_handle(), tls.min_version) != 1) {
    // OpenSSL leaves a failed call's error in the thread's queue, where a later TLS operation
    // could take it for its own.
    ERR_clear_error();
    return Fail("unknown TLS version " + std::to_string(tls.min_version));
  }
  if (!tls.cipher_suites.empty()) {
    std::string list = OpenSslCipherList(made->native_handle(), tls.cipher_suites);
    // None of them known keeps the library's default set.
    if (!list.empty() && SSL_CTX_set_cipher_list(made->native_handle(), list.c_str()) != 1) {
      ERR_clear_error();
    }
  }
  return made;
}

Status PrepareClientTls(SSL* ssl, const UpstreamTls& tls, const std::string& host) {
  const std::string& name = ClientTlsName(tls, host);
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  const bool by_address = !ec;
  if (!by_address) SSL_set_tlsext_host_name(ssl, name.c_str());
  if (tls.verify_peer) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    const int set = by_address ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                               : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (set != 1) {
      ERR_clear_error();
      return Fail("cannot check the certificate for " + name);
    }
  }
  if (tls.offer_http2) {
    // Each name follows its length in one byte, 2 for "h2" and 8 for "http/1.1". The size less the
    // literal's terminator is 12 bytes.
    static constexpr unsigned char kProtocols[] = "\x02h2\x08http/1.1";
    SSL_set_alpn_protos(ssl, kProtocols, sizeof kProtocols - 1);
  }
  if (tls.client_certificate.impl() != nullptr && !UseKeyPair(ssl, tls.client_certificate)) {
    return Fail("client certificate refused");
  }
  return Ok();
}

}  // namespace orv::platform::http::detail
