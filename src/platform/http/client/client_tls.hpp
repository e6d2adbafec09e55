#pragma once
// Internal to platform/http: the client side of TLS to an upstream, shared by the upstream
// client and the TCP relay.
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "lib/errors/error.hpp"
#include "platform/http/client/upstream_client.hpp"

typedef struct ssl_st SSL;

namespace orv::platform::http::detail {

// A client context for the settings' trusted roots, peer check, minimum version and suites.
Result<std::shared_ptr<boost::asio::ssl::context>> MakeClientTlsContext(const UpstreamTls& tls);

// Readies one connection to `host` (the name sent and checked when the settings give none):
// the server name, the name or address its certificate must be valid for, the client
// certificate, the protocols offered ("h2" and "http/1.1" with offer_http2). Error:
// "cannot check the certificate for <name>", "client certificate refused".
Status PrepareClientTls(SSL* ssl, const UpstreamTls& tls, const std::string& host);

// The name the connection's certificate is checked against.
inline const std::string& ClientTlsName(const UpstreamTls& tls, const std::string& host) {
  return tls.server_name.empty() ? host : tls.server_name;
}

}  // namespace orv::platform::http::detail
