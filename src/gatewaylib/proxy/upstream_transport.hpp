#pragma once
// How an API's calls reach an upstream: for an "https" URL, TLS as the API and the gateway set
// it (peer verification, the common-name check, the minimum version, the cipher suites, and the
// client certificate and public-key pins chosen for the dialled host); the API's forward proxy
// (`proxy.transport.proxy_url`, its user information as Basic "Proxy-Authorization"); the
// node's DNS cache. The proxy's forwarding and the GraphQL engine's data sources both send
// through it.
#include <cstdint>
#include <vector>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/proxy/target_url.hpp"
#include "gatewaylib/spec/api_spec.hpp"
#include "platform/http/upstream_client.hpp"

namespace orv::gatewaylib::proxy {

// Fills the transport of `upstream`, a request to `url`. `certificates` null: no client
// certificate and no pins; `cipher_suites` by registry code (empty: the library's default).
// The certificate manager may wait on its store.
void ApplyApiTransport(platform::http::UpstreamRequest& upstream, const TargetUrl& url,
                       const spec::APISpec& spec, certs::CertificateManager* certificates,
                       const std::vector<std::uint16_t>& cipher_suites);

}  // namespace orv::gatewaylib::proxy
