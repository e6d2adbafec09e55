/*
 * Fills an upstream request with the settings it is to be sent with: DNS cache, TLS and forward
 * proxy. ApplyApiTransport ties the parts together, asking for TLS settings only for an https URL
 * and taking the proxy from the API's definition or else from the process environment. Where the
 * gateway and an API both have a say, the API's cipher list or minimum version replaces the
 * gateway's, while the verification switches are joined with "or". A null definition leaves the
 * gateway's settings alone in force.
 */
#include "gatewaylib/proxy/upstream_transport.hpp"

#include "gatewaylib/proxy/node_dns_cache.hpp"
#include "gatewaylib/proxy/upstream_certificates.hpp"
#include "gatewaylib/request/trusted_networks.hpp"
#include "lib/base64/base64.hpp"
#include "lib/netaddr/host_port.hpp"
#include "lib/record/json.hpp"
#include "platform/http/tls/cipher_names.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::proxy {
namespace {

log::Entry TransportLog() { return log::Get().WithField("prefix", "proxy"); }

// The proxy at `via`, its credentials as "Basic" proxy authorisation.
platform::http::UpstreamProxy ProxyAt(const TargetUrl& via, int port) {
  platform::http::UpstreamProxy forward;
  forward.host = via.Hostname();
  forward.port = port;
  if (!via.user_info.empty()) {
    std::string credentials = via.user_info;
    // Decoded before it is encoded, so "user:p%40ss" is sent as the Base64 of "user:p@ss". Text
    // that does not decode is used as it stands.
    if (auto decoded = platform::http::PercentDecode(credentials, false)) credentials = *decoded;
    forward.authorization = "Basic " + base64::StdEncode(credentials);
  }
  return forward;
}

// The first of the names the environment sets to a non-empty value; empty when none.
std::string FirstSet(const Environment& environment, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = environment(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// Whether `no_proxy` exempts the host. Entries are split at commas and spaces and compared in
// lower case. "corp.test" and ".corp.test" alike cover "corp.test" and "a.corp.test" but not
// "acorp.test", since the character before the suffix must be a dot. An entry may also be an
// address or a network, and "*" exempts every host.
bool Bypassed(std::string_view host, const std::string& no_proxy) {
  const std::string name = record::ToLowerAscii(host);
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    std::size_t end = no_proxy.find_first_of(", ", start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry =
        record::ToLowerAscii(std::string_view(no_proxy).substr(start, end - start));
    // After the last entry `end` is the size, so `start` becomes size + 1 and the loop ends.
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                          name[name.size() - entry.size() - 1] == '.')) {
      return true;
    }
    if (auto networks = request::TrustedNetworks::Parse({entry});
        networks && networks->Contains(name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::uint16_t> UpstreamCipherSuites(const config::Config& conf,
                                                const apidef::APIDefinition* def) {
  // The API's list replaces the gateway's whole; the two are not merged.
  if (def != nullptr && !def->Proxy.Transport.SSLCipherSuites.empty()) {
    const auto& suites = def->Proxy.Transport.SSLCipherSuites;
    return platform::http::CipherAliasesToCodes(
        std::vector<std::string>(suites.begin(), suites.end()));
  }
  return platform::http::CipherAliasesToCodes(conf.ProxySSLCipherSuites);
}

platform::http::UpstreamTls UpstreamTlsFor(const TargetUrl& url, const config::Config& conf,
                                           const apidef::APIDefinition* def,
                                           certs::CertificateManager* certificates,
                                           const std::vector<std::uint16_t>& cipher_suites) {
  const apidef::ProxyTransport* transport =
      def != nullptr ? &def->Proxy.Transport : nullptr;
  platform::http::UpstreamTls tls;
  // Either side can switch verification off, and neither can switch it back on for the other.
  tls.verify_peer =
      !(conf.ProxySSLInsecureSkipVerify || (transport && transport->SSLInsecureSkipVerify));
  tls.check_common_name =
      conf.SSLForceCommonNameCheck || (transport && transport->SSLForceCommonNameCheck);
  // Zero in the API's settings counts as unset and falls back to the gateway's version.
  tls.min_version = transport && transport->SSLMinVersion ? transport->SSLMinVersion
                                                          : conf.ProxySSLMinVersion;
  // Chosen for the host this call dials: connections are pooled apart by it.
  if (certificates != nullptr) {
    // Looked up by the URL's host with its port, whereas the pins below go by the host name alone:
    // a certificate entry may read "up.test:443", a pin entry "up.test".
    tls.client_certificate = UpstreamCertificate(url.host, conf, def, *certificates);
    if (PinsPublicKeys(conf, def)) {
      tls.pinned_public_keys = PinnedPublicKeys(url.Hostname(), conf, def, *certificates);
      tls.pin_host = url.Hostname();
    }
  }
  tls.cipher_suites = cipher_suites;
  tls.offer_http2 = conf.ProxyEnableHttp2;
  return tls;
}

std::optional<platform::http::UpstreamProxy> ForwardProxyOf(const apidef::APIDefinition& def) {
  const std::string& proxy_url = def.Proxy.Transport.ProxyURL;
  if (proxy_url.empty()) return std::nullopt;
  auto via = ParseTargetUrl(proxy_url);
  if (!via || via->host.empty()) {
    TransportLog().Error("Couldn't parse the API's proxy URL: " + proxy_url);
    return std::nullopt;
  }
  TransportLog().Debug("Detected proxy: " + via->scheme + "://" + via->host);
  return ProxyAt(*via, via->Port());
}

std::optional<platform::http::UpstreamProxy> EnvironmentProxy(const TargetUrl& url,
                                                              const Environment& environment) {
  // The variable for the URL's scheme comes first and all_proxy is the fallback. For http only the
  // lower-case name is read.
  std::string proxy = url.scheme == "https"
                          ? FirstSet(environment, {"https_proxy", "HTTPS_PROXY"})
                          : FirstSet(environment, {"http_proxy"});
  if (proxy.empty()) proxy = FirstSet(environment, {"all_proxy", "ALL_PROXY"});
  if (proxy.empty()) return std::nullopt;
  if (Bypassed(url.Hostname(), FirstSet(environment, {"no_proxy", "NO_PROXY"}))) {
    return std::nullopt;
  }
  // A bare "proxy.test:3128" is given a scheme, so that it parses as a host and port.
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  auto via = ParseTargetUrl(proxy);
  if (!via || via->host.empty() || via->scheme != "http") {
    TransportLog().Error("The environment's proxy is not an http proxy, not used: " +
                         (via ? via->scheme + "://" + via->host : std::string("unreadable")));
    return std::nullopt;
  }
  auto split = netaddr::SplitHostPort(via->host);
  const bool port_given = split.has_value();
  return ProxyAt(*via, port_given ? via->Port() : 1080);
}

std::optional<platform::http::UpstreamProxy> ProcessEnvironmentProxy(const TargetUrl& url) {
  // Read once: a running node's environment does not change, and most name no proxy at all,
  // so a request then pays one test.
  static const bool names_a_proxy = [] {
    // This list must hold each variable EnvironmentProxy takes a proxy from, or one set alone
    // would go unnoticed. no_proxy is not among them, as it names no proxy.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      const char* value = ::getenv(name);
      if (value != nullptr && *value != '\0') return true;
    }
    return false;
  }();
  if (!names_a_proxy) return std::nullopt;
  return EnvironmentProxy(url);
}

void ApplyApiTransport(platform::http::UpstreamRequest& upstream, const TargetUrl& url,
                       const config::Config& conf, const apidef::APIDefinition* def,
                       certs::CertificateManager* certificates,
                       const std::vector<std::uint16_t>& cipher_suites) {
  if (conf.DnsCache.Enabled) upstream.dns_cache = NodeDnsCache(conf.DnsCache);
  if (url.scheme == "https") {
    upstream.tls = UpstreamTlsFor(url, conf, def, certificates, cipher_suites);
  }
  // Once the API sets a proxy URL the environment is not consulted, even when ForwardProxyOf can
  // make nothing of that URL and returns none.
  if (def != nullptr && !def->Proxy.Transport.ProxyURL.empty()) {
    upstream.proxy = ForwardProxyOf(*def);
  } else {
    upstream.proxy = ProcessEnvironmentProxy(url);
  }
}

}  // namespace orv::gatewaylib::proxy
