#pragma once
// The transport settings of an API's calls to upstreams, as its forwarded requests are sent
// with them and as its scripts make their HTTP calls: TLS (the peer check, the common-name
// check, the minimum version, the client certificate and the public-key pins chosen for the
// dialled host, the cipher suites) and the forward proxy of `proxy.transport.proxy_url`. The
// API's settings stand over the gateway's; a call that belongs to no API (`def` null) has the
// gateway's alone.
//
//   ApplyApiTransport(upstream, url, conf, &def, certs, suites);  // TLS, proxy, DNS cache
// or the pieces of it:
//   if (url.scheme == "https") upstream.tls = UpstreamTlsFor(url, conf, &def, certs, suites);
//   upstream.proxy = ForwardProxyOf(def);
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <cstdlib>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/proxy/target_url.hpp"
#include "platform/http/client/upstream_client.hpp"

namespace orv::gatewaylib::proxy {

// The suites offered to TLS upstreams: the API's `ssl_ciphers`, else the gateway's
// `proxy_ssl_ciphers`, by registry code (empty: the library's default).
std::vector<std::uint16_t> UpstreamCipherSuites(const config::Config& conf,
                                                const apidef::APIDefinition* def);

// TLS for a call to `url`, offering HTTP/2 with `proxy_enable_http2`. The client certificate
// and the pins are read through `certificates` (which may wait on its store); null: neither is
// used.
platform::http::UpstreamTls UpstreamTlsFor(const TargetUrl& url, const config::Config& conf,
                                           const apidef::APIDefinition* def,
                                           certs::CertificateManager* certificates,
                                           const std::vector<std::uint16_t>& cipher_suites);

// The API's forward proxy, its credentials as "Basic" proxy authorisation; none when the API
// names none, or names one that does not parse (logged).
std::optional<platform::http::UpstreamProxy> ForwardProxyOf(const apidef::APIDefinition& def);

// The forward proxy the process environment names for a call to `url`, read as libcurl reads
// it: "http_proxy" for http (in lower case only), "https_proxy" or "HTTPS_PROXY" for https,
// then "all_proxy" or "ALL_PROXY"; a proxy is "http://[user:password@]host[:port]" or host and
// port alone, port 1080 when none is given (another scheme is logged and not used). None for
// a host that "no_proxy" or "NO_PROXY" lists: "*" every host; a name itself and the names
// under it (a leading "." allowed); an address, or a network in CIDR form, the addresses in it.
using Environment = std::function<const char*(const char* name)>;
std::optional<platform::http::UpstreamProxy> EnvironmentProxy(
    const TargetUrl& url, const Environment& environment = ::getenv);

// `EnvironmentProxy` over the process's environment as it was at the first call.
std::optional<platform::http::UpstreamProxy> ProcessEnvironmentProxy(const TargetUrl& url);

// Fills the transport of `upstream`, a request to `url`, as the proxy forwards: TLS for an
// "https" URL (`UpstreamTlsFor`), the API's forward proxy (`ForwardProxyOf`) or, when the API
// names none (or `def` is null), the one the environment names (`ProcessEnvironmentProxy`),
// and the node's DNS cache when the gateway keeps one.
void ApplyApiTransport(platform::http::UpstreamRequest& upstream, const TargetUrl& url,
                       const config::Config& conf, const apidef::APIDefinition* def,
                       certs::CertificateManager* certificates,
                       const std::vector<std::uint16_t>& cipher_suites);

}  // namespace orv::gatewaylib::proxy
