#pragma once
// The TLS settings each client hello gets on the node's TLS listeners ("https" ports, the main
// port with use_ssl, the control port), made from the configuration, the certificate manager
// and the APIs loaded, and kept 60 seconds per server name and port (flushed at every reload):
//
// - certificates: the files of http_server_options.certificates (each also under its
//   `domain_name`) and the manager's http_server_options.ssl_certificates, then every API's
//   `certificates`, each under its common name and DNS names (later ones win); a name none
//   is for gets the first; a hello without a name gets the one for
//   http_server_options.server_name when that is set;
// - the control API (its own port, or a hello for control_api_hostname) with
//   security.control_api_use_mutual_tls: a certificate is required and must chain to
//   security.certificates.control_api. On the main port that the control API shares, every
//   other hello is at least asked for one, so that the control API's guard can judge it per
//   request whatever name the client sent;
// - otherwise the client-certificate policy of the hello's domain, merged over the APIs on it
//   (DomainPolicies); under "required" a certificate must chain to the `client_certificates`
//   of the domain's mutual-TLS APIs and security.certificates.apis.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/loader/api_loader.hpp"
#include "platform/http/tls/hello_tls.hpp"

namespace orv::gatewaylib::listener {

// What else a TLS listener serves besides APIs.
enum class ListenerRole {
  kApis,           // APIs only
  kSharesControl,  // the main port, where the control API is mounted too
  kControl,        // the control API's own port
};

// The merged client-certificate policy of each domain ("" for APIs without one): 4 where all
// its APIs use mutual TLS, 1 where certificates are wanted by some (or the domain has several
// APIs), -1 (none asked) for a domain with one API that wants none.
std::map<std::string, int> DomainPolicies(const std::vector<const apidef::APIDefinition*>& apis);
// The policy a hello for `server_name` gets: its domain's, else that of the APIs without
// domain; -1 counts as none.
platform::http::ClientCertificatePolicy PolicyFor(const std::map<std::string, int>& policies,
                                                  std::string_view server_name);

class HelloSettings {
 public:
  using WorldSource = std::function<std::shared_ptr<const loader::World>()>;
  static constexpr std::chrono::seconds kLifetime{60};
  static constexpr std::size_t kMostEntries = 10000;

  // Loads the certificate files now (one that cannot be loaded is logged and skipped).
  HelloSettings(config::Config conf, WorldSource world,
                std::shared_ptr<certs::CertificateManager> certificates);

  // The chooser of a listener on `port` (the configured port: 0 for a main port picked by the
  // system).
  platform::http::HelloChooser ChooserFor(int port, ListenerRole role);
  std::shared_ptr<const platform::http::HelloTls> For(std::string_view server_name, int port,
                                                      ListenerRole role);
  // Forgets every hello's settings: the next hellos see the certificates and APIs anew.
  void Flush();
  // How many times settings were made (for tests of the cache).
  std::size_t Builds() const;

 private:
  std::shared_ptr<const platform::http::HelloTls> Build(std::string_view server_name,
                                                        ListenerRole role);
  std::vector<std::string> ClientCas(const std::vector<std::string>& ids);

  const config::Config conf_;
  WorldSource world_;
  std::shared_ptr<certs::CertificateManager> certificates_;
  std::vector<platform::http::TlsCertificate> files_;  // domain_name, pair
  struct Entry {
    std::shared_ptr<const platform::http::HelloTls> settings;
    std::chrono::steady_clock::time_point expires;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> cache_;
  std::size_t builds_ = 0;
};

}  // namespace orv::gatewaylib::listener
