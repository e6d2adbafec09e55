#include "gatewaylib/proxy/upstream_certificates.hpp"

#include <mutex>

namespace orv::gatewaylib::proxy {
namespace {

log::Entry CertificateLog() { return log::Get().WithField("prefix", "certs"); }

// The API's map where there is no API.
const std::map<std::string, std::string> kNoMap;

// Key pairs made so far, by certificate id and leaf fingerprint, kept for the life of the
// process: upstream connections are pooled by the pair they present, so one certificate
// must give the same pair every time (and a pair must not go while a pool may still name it).
class KeyPairs {
 public:
  static KeyPairs& Get() {
    static KeyPairs* pairs = new KeyPairs();  // lives for the process
    return *pairs;
  }
  Result<platform::http::KeyPair> For(const std::string& id, const certs::Certificate& cert) {
    std::string key = id + "|" + cert.fingerprint;
    std::lock_guard lock(mu_);
    if (auto found = pairs_.find(key); found != pairs_.end()) return found->second;
    auto made = platform::http::KeyPairOf(cert.chain, cert.private_key.get());
    if (made) pairs_.emplace(std::move(key), *made);
    return made;
  }

 private:
  std::mutex mu_;
  std::map<std::string, platform::http::KeyPair> pairs_;
};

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

bool UsesUpstreamCertificates(const apispec::APISpec& spec) {
  return !spec.GlobalConfig->Security.Certificates.Upstream.empty() ||
         !spec.def().UpstreamCertificates.empty();
}

bool PinsPublicKeys(const apispec::APISpec& spec) {
  return PinsPublicKeys(*spec.GlobalConfig, &spec.def());
}

bool PinsPublicKeys(const config::Config& conf, const apidef::APIDefinition* def) {
  return !conf.Security.PinnedPublicKeys.empty() || (def && !def->PinnedPublicKeys.empty());
}

std::vector<std::string> PinnedPublicKeys(std::string_view host, const apispec::APISpec& spec,
                                          certs::CertificateManager& manager) {
  return PinnedPublicKeys(host, *spec.GlobalConfig, &spec.def(), manager);
}

std::vector<std::string> PinnedPublicKeys(std::string_view host, const config::Config& conf,
                                          const apidef::APIDefinition* def,
                                          certs::CertificateManager& manager) {
  std::string value = UpstreamCertificateId(host, conf.Security.PinnedPublicKeys,
                                            def ? def->PinnedPublicKeys : kNoMap);
  if (value.empty()) return {};
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = value.find(',', start);
    std::string id = value.substr(start, comma - start);
    if (!id.empty()) ids.push_back(std::move(id));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // An id that cannot be read gives an empty fingerprint, which no key matches: named pins
  // that cannot be read fail the dial rather than let it go unpinned.
  return manager.ListPublicKeys(ids);
}

platform::http::KeyPair UpstreamCertificate(std::string_view host, const apispec::APISpec& spec,
                                            certs::CertificateManager& manager) {
  return UpstreamCertificate(host, *spec.GlobalConfig, &spec.def(), manager);
}

platform::http::KeyPair UpstreamCertificate(std::string_view host, const config::Config& conf,
                                            const apidef::APIDefinition* def,
                                            certs::CertificateManager& manager) {
  std::string id = UpstreamCertificateId(host, conf.Security.Certificates.Upstream,
                                         def ? def->UpstreamCertificates : kNoMap);
  if (id.empty()) return {};
  auto listed = manager.List({id}, certs::kCertificatePrivate);
  if (listed.empty() || !listed.front()) {
    CertificateLog().Warning("Upstream certificate " + id + " could not be read");
    return {};
  }
  auto pair = KeyPairs::Get().For(id, *listed.front());
  if (!pair) {
    CertificateLog().Warning("Upstream certificate " + id + " is unusable: " + pair.error().message);
    return {};
  }
  CertificateLog().Debug("Found upstream mutual TLS certificate");
  return *pair;
}

}  // namespace orv::gatewaylib::proxy
