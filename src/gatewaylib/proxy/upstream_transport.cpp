#include "gatewaylib/proxy/upstream_transport.hpp"

#include "gatewaylib/proxy/upstream_certificates.hpp"
#include "lib/base64/base64.hpp"
#include "platform/http/cipher_names.hpp"
#include "platform/http/url.hpp"

namespace orv::gatewaylib::proxy {

std::vector<std::uint16_t> UpstreamCipherSuites(const config::Config& conf,
                                                const apidef::APIDefinition* def) {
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
  tls.verify_peer =
      !(conf.ProxySSLInsecureSkipVerify || (transport && transport->SSLInsecureSkipVerify));
  tls.check_common_name =
      conf.SSLForceCommonNameCheck || (transport && transport->SSLForceCommonNameCheck);
  tls.min_version = transport && transport->SSLMinVersion ? transport->SSLMinVersion
                                                          : conf.ProxySSLMinVersion;
  // Chosen for the host this call dials: connections are pooled apart by it.
  if (certificates != nullptr) {
    tls.client_certificate = UpstreamCertificate(url.host, conf, def, *certificates);
    if (PinsPublicKeys(conf, def)) {
      tls.pinned_public_keys = PinnedPublicKeys(url.Hostname(), conf, def, *certificates);
      tls.pin_host = url.Hostname();
    }
  }
  tls.cipher_suites = cipher_suites;
  return tls;
}

std::optional<platform::http::UpstreamProxy> ForwardProxyOf(const apidef::APIDefinition& def) {
  const std::string& proxy_url = def.Proxy.Transport.ProxyURL;
  if (proxy_url.empty()) return std::nullopt;
  auto log = log::Get().WithField("prefix", "proxy");
  auto via = ParseTargetUrl(proxy_url);
  if (!via || via->host.empty()) {
    log.Error("Couldn't parse the API's proxy URL: " + proxy_url);
    return std::nullopt;
  }
  platform::http::UpstreamProxy forward;
  forward.host = via->Hostname();
  forward.port = via->Port();
  if (!via->user_info.empty()) {
    std::string credentials = via->user_info;
    if (auto decoded = platform::http::PercentDecode(credentials, false)) credentials = *decoded;
    forward.authorization = "Basic " + base64::StdEncode(credentials);
  }
  log.Debug("Detected proxy: " + via->scheme + "://" + via->host);
  return forward;
}

}  // namespace orv::gatewaylib::proxy
