#include "gatewaylib/proxy/upstream_certificates.hpp"

namespace orv::gatewaylib::proxy {
namespace {

log::Entry CertificateLog() { return log::Get().WithField("prefix", "certs"); }

}  // namespace

std::string UpstreamCertificateId(std::string_view host,
                                  const std::map<std::string, std::string>& gateway_map,
                                  const std::map<std::string, std::string>& api_map) {
  std::vector<std::string> keys = {"*"};
  if (auto dot = host.find('.'); dot != std::string_view::npos) {
    keys.push_back("*." + std::string(host.substr(dot + 1)));
  }
  keys.emplace_back(host);
  std::string id;
  for (const auto* map : {&gateway_map, &api_map}) {
    for (const auto& key : keys) {
      if (auto found = map->find(key); found != map->end()) id = found->second;
    }
  }
  return id;
}

bool UsesUpstreamCertificates(const APISpec& spec) {
  return !spec.GlobalConfig->Security.Certificates.Upstream.empty() ||
         !spec.def().UpstreamCertificates.empty();
}

platform::http::KeyPair UpstreamCertificate(std::string_view host, const APISpec& spec,
                                            certs::CertificateManager& manager) {
  std::string id = UpstreamCertificateId(host, spec.GlobalConfig->Security.Certificates.Upstream,
                                         spec.def().UpstreamCertificates);
  if (id.empty()) return {};
  auto listed = manager.List({id}, certs::kCertificatePrivate);
  if (listed.empty() || !listed.front()) {
    CertificateLog().Warning("Upstream certificate " + id + " could not be read");
    return {};
  }
  auto pair = platform::http::KeyPairOf(listed.front()->chain, listed.front()->private_key.get());
  if (!pair) {
    CertificateLog().Warning("Upstream certificate " + id + " is unusable: " + pair.error().message);
    return {};
  }
  CertificateLog().Debug("Found upstream mutual TLS certificate");
  return *pair;
}

}  // namespace orv::gatewaylib::proxy
