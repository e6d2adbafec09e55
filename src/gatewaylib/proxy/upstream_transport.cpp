#include "gatewaylib/proxy/upstream_transport.hpp"

#include "gatewaylib/proxy/node_dns_cache.hpp"
#include "gatewaylib/proxy/upstream_certificates.hpp"
#include "lib/base64/base64.hpp"
#include "platform/http/url.hpp"

namespace orv::gatewaylib::proxy {

void ApplyApiTransport(platform::http::UpstreamRequest& upstream, const TargetUrl& url,
                       const spec::APISpec& spec, certs::CertificateManager* certificates,
                       const std::vector<std::uint16_t>& cipher_suites) {
  const config::Config& conf = *spec.GlobalConfig;
  const auto& transport = spec.def().Proxy.Transport;
  if (conf.DnsCache.Enabled) upstream.dns_cache = NodeDnsCache(conf.DnsCache);
  if (url.scheme == "https") {
    platform::http::UpstreamTls tls;
    tls.verify_peer = !(conf.ProxySSLInsecureSkipVerify || transport.SSLInsecureSkipVerify);
    tls.check_common_name = conf.SSLForceCommonNameCheck || transport.SSLForceCommonNameCheck;
    tls.min_version = transport.SSLMinVersion ? transport.SSLMinVersion : conf.ProxySSLMinVersion;
    // Chosen for the host this request dials: connections are pooled apart by it.
    if (certificates) {
      tls.client_certificate = UpstreamCertificate(url.host, spec, *certificates);
      if (PinsPublicKeys(spec)) {
        tls.pinned_public_keys = PinnedPublicKeys(url.Hostname(), spec, *certificates);
        tls.pin_host = url.Hostname();
      }
    }
    tls.cipher_suites = cipher_suites;
    upstream.tls = std::move(tls);
  }
  if (!transport.ProxyURL.empty()) {
    auto log = log::Get().WithField("prefix", "proxy");
    auto via = ParseTargetUrl(transport.ProxyURL);
    if (via && !via->host.empty()) {
      platform::http::UpstreamProxy forward;
      forward.host = via->Hostname();
      forward.port = via->Port();
      if (!via->user_info.empty()) {
        std::string credentials = via->user_info;
        if (auto decoded = platform::http::PercentDecode(credentials, false)) {
          credentials = *decoded;
        }
        forward.authorization = "Basic " + base64::StdEncode(credentials);
      }
      log.Debug("Detected proxy: " + via->scheme + "://" + via->host);
      upstream.proxy = std::move(forward);
    } else {
      log.Error("Couldn't parse the API's proxy URL: " + transport.ProxyURL);
    }
  }
}

}  // namespace orv::gatewaylib::proxy
