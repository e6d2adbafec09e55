/*
 * Chooses the TLS settings a listener answers each client hello with, from the server name, the
 * port and the listener's role. A chooser calls For, which returns a cached result or has Build
 * gather the certificates, the client-certificate policy and the accepted client CAs anew. The
 * policy comes from the loaded APIs, merged per domain, unless the hello is for a control API
 * under mutual TLS. The cache and the build count share one mutex, which is not held while
 * building; Flush must follow a change of the APIs, or cached settings stay until they expire.
 */
#include "gatewaylib/listener/hello_settings.hpp"

#include <openssl/x509.h>

#include "lib/log/logger.hpp"
#include "platform/http/tls/tls.hpp"

namespace orv::gatewaylib::listener {
namespace {

using platform::http::ClientCertificatePolicy;
using platform::http::KeyPair;
using platform::http::TlsCertificate;

log::Entry CertLog() { return log::Get().WithField("prefix", "certs"); }

// Must be 0, the value a new map entry starts with in DomainPolicies. kNoneWanted differs from it:
// an API was seen and asks for no certificate, so PolicyFor does not fall back to the empty
// domain.
constexpr int kNoPolicy = 0;
constexpr int kRequested = 1;
constexpr int kRequired = 4;
constexpr int kNoneWanted = -1;

// One API's say in its domain's policy, given the value found so far (0: none yet).
int Merge(const apidef::APIDefinition& api, int found) {
  if (api.UseMutualTLSAuth) {
    // An API without certificates in the same domain lowers the demand to a request, so that its
    // clients can still connect: met second the value goes 0, 4, 1, and met first 0, -1, 1.
    if (found == kNoPolicy || found == kRequired) return kRequired;
    return kRequested;
  }
  if (api.Auth.UseCertificate) {
    if (found == kNoPolicy || found == kNoneWanted) return kRequested;
    return found;
  }
  return found == kNoPolicy ? kNoneWanted : kRequested;
}

std::vector<std::string> LeafDers(const certs::CertificatePool& pool) {
  std::vector<std::string> ders;
  for (const auto& certificate : pool.certificates) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it is freed here on every
    // pass; on failure the size is not positive and the certificate is left out.
    const int size = i2d_X509(certificate.get(), &der);
    if (size > 0) ders.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
  }
  return ders;
}

// Each usable item of the manager with a private key, as a key pair.
std::vector<KeyPair> PairsOf(certs::CertificateManager* manager,
                             const std::vector<std::string>& ids) {
  std::vector<KeyPair> pairs;
  if (!manager || ids.empty()) return pairs;
  for (const auto& item : manager->List(ids, certs::kCertificatePrivate)) {
    if (!item || !item->private_key) continue;
    auto pair = platform::http::KeyPairOf(item->chain, item->private_key.get());
    if (pair) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

}  // namespace

std::map<std::string, int> DomainPolicies(const std::vector<const apidef::APIDefinition*>& apis) {
  std::map<std::string, int> policies;
  for (const auto* api : apis) {
    int& value = policies[api->Domain];
    value = Merge(*api, value);
  }
  return policies;
}

// The name must match a domain exactly, else the empty domain's policy applies. With {"": 4, "a":
// -1}, a hello for "a" is asked for nothing, while one for "b" must present a certificate.
ClientCertificatePolicy PolicyFor(const std::map<std::string, int>& policies,
                                  std::string_view server_name) {
  auto found = policies.find(std::string(server_name));
  if (found == policies.end() || found->second == kNoPolicy) found = policies.find("");
  const int value = found == policies.end() ? kNoPolicy : found->second;
  if (value == kRequired) return ClientCertificatePolicy::kRequireAndVerify;
  if (value == kRequested) return ClientCertificatePolicy::kRequest;
  return ClientCertificatePolicy::kNone;
}

HelloSettings::HelloSettings(config::Config conf, WorldSource world,
                             std::shared_ptr<certs::CertificateManager> certificates)
    : conf_(std::move(conf)), world_(std::move(world)), certificates_(std::move(certificates)) {
  // The files are read once, here: Flush does not reload them. A pair that fails to load is logged
  // and skipped, and the others are still served.
  for (const auto& listed : conf_.HttpServerOptions.Certificates) {
    auto pair = platform::http::LoadKeyPair(listed.CertFile, listed.KeyFile);
    if (!pair) {
      log::Get().Error("Server error: loadkeys: " + pair.error().message);
      continue;
    }
    files_.push_back({listed.Name, std::move(*pair)});
  }
}

platform::http::HelloChooser HelloSettings::ChooserFor(int port, ListenerRole role) {
  // The chooser holds a bare `this`, so the object must outlive every listener that was given one.
  return [this, port, role](std::string_view server_name) { return For(server_name, port, role); };
}

std::shared_ptr<const platform::http::HelloTls> HelloSettings::For(std::string_view server_name,
                                                                   int port, ListenerRole role) {
  // The port's digits end at the separator: no name and port run into another's.
  std::string key = std::to_string(port) + ":" + std::string(server_name);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (auto found = cache_.find(key); found != cache_.end() && found->second.expires > now) {
      return found->second.settings;
    }
  }
  // Built outside the lock, so a slow build does not hold up other hellos. Two threads missing the
  // same key both build, and the later store wins. A null result is cached too, so a failure is
  // not retried for each hello.
  auto settings = Build(server_name, role);
  std::lock_guard lock(mu_);
  ++builds_;
  if (cache_.size() >= kMostEntries) {
    // Clients choose the names: the cache keeps a bound whatever they send.
    std::erase_if(cache_, [now](const auto& entry) { return entry.second.expires <= now; });
    // Nothing had expired, so everything goes.
    if (cache_.size() >= kMostEntries) cache_.clear();
  }
  cache_[key] = {settings, now + kLifetime};
  return settings;
}

void HelloSettings::Flush() {
  std::lock_guard lock(mu_);
  cache_.clear();
}

std::size_t HelloSettings::Builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

std::vector<std::string> HelloSettings::ClientCas(const std::vector<std::string>& ids) {
  if (!certificates_ || ids.empty()) return {};
  return LeafDers(certificates_->CertPool(ids));
}

std::shared_ptr<const platform::http::HelloTls> HelloSettings::Build(std::string_view server_name,
                                                                     ListenerRole role) {
  std::vector<TlsCertificate> named;
  std::optional<KeyPair> first;
  auto add = [&named, &first](const KeyPair& pair) {
    // The first pair added becomes the default, so the order of the sources counts: configured
    // files, then the manager's certificates, then those of the APIs.
    if (!first) first = pair;
    for (auto& name : pair.Names()) named.push_back({std::move(name), pair});
  };
  for (const auto& file : files_) add(file.key_pair);
  for (const auto& pair : PairsOf(certificates_.get(), conf_.HttpServerOptions.SSLCertificates)) {
    add(pair);
  }
  for (const auto& file : files_) {
    if (!file.domain_name.empty()) named.push_back(file);
  }

  const bool control_mtls = conf_.Security.ControlAPIUseMutualTLS;
  // A hello without a name is for the control API when control_api_hostname is empty.
  const bool for_control =
      role == ListenerRole::kControl || server_name == conf_.ControlAPIHostname;
  ClientCertificatePolicy policy = ClientCertificatePolicy::kNone;
  std::vector<std::string> client_cas;
  if (for_control && control_mtls) {
    policy = ClientCertificatePolicy::kRequireAndVerify;
    client_cas = ClientCas(conf_.Security.Certificates.ControlAPI);
  } else {
    // Held until the policy is worked out: `apis` points at definitions of this world and is read
    // after the loop.
    auto world = world_ ? world_() : nullptr;
    std::vector<const apidef::APIDefinition*> apis;
    std::vector<std::string> ca_ids;
    for (const auto& loaded : world ? world->apis : std::vector<loader::LoadedApi>()) {
      const auto& api = *loaded.definition;
      apis.push_back(&api);
      if (api.UseMutualTLSAuth && (api.Domain.empty() || api.Domain == server_name)) {
        ca_ids.insert(ca_ids.end(), api.ClientCertificates.begin(), api.ClientCertificates.end());
        ca_ids.insert(ca_ids.end(), conf_.Security.Certificates.API.begin(),
                      conf_.Security.Certificates.API.end());
      }
      for (const auto& pair : PairsOf(certificates_.get(), api.Certificates)) add(pair);
    }
    policy = PolicyFor(DomainPolicies(apis), server_name);
    // For a mere request the CA list stays empty.
    if (policy == ClientCertificatePolicy::kRequireAndVerify) client_cas = ClientCas(ca_ids);
    // The path is not known during the handshake, so on a shared port a certificate is asked for
    // in case the control API is called; a stricter policy is left as it is.
    if (control_mtls && role == ListenerRole::kSharesControl &&
        policy == ClientCertificatePolicy::kNone) {
      policy = ClientCertificatePolicy::kRequest;
    }
  }
  const std::string& own_name = conf_.HttpServerOptions.ServerName;
  if (server_name.empty() && !own_name.empty() && !named.empty()) {
    // A client that names no server is answered as one asking for the node's own name.
    std::vector<std::string> names;
    // Kept in the order of `named`, because the index chosen from these names is used on that
    // list.
    for (const auto& certificate : named) names.push_back(certificate.domain_name);
    first = named[platform::http::SelectCertificate(names, own_name)].key_pair;
  }
  // The default goes to the head under an empty name, besides its entries under its own names.
  if (first) named.insert(named.begin(), {"", *first});
  auto made = platform::http::HelloTls::Make(std::move(named), policy, client_cas);
  if (!made) {
    CertLog().WithError(made.error().message).Error("TLS settings not made");
    return nullptr;
  }
  return *made;
}

}  // namespace orv::gatewaylib::listener
