#pragma once
// The client certificate presented to an upstream, chosen for each dialled host from the
// gateway's `security.certificates.upstream` and the API's `upstream_certificates`.
//
//   tls.client_certificate = UpstreamCertificate("up.example.com:8443", spec, manager);
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "platform/http/tls/tls.hpp"

namespace orv::gatewaylib::proxy {

// The certificate id for `host` (the upstream's host as dialled, port included): each map in
// turn, the gateway's then the API's, is looked up for "*", then "*." + what follows the
// host's first dot, then the host itself, and every key found replaces the id found before.
// Empty when no map names one.
std::string UpstreamCertificateId(std::string_view host,
                                  const std::map<std::string, std::string>& gateway_map,
                                  const std::map<std::string, std::string>& api_map);

// Whether requests of the API may present a client certificate (either map holds an entry).
bool UsesUpstreamCertificates(const apispec::APISpec& spec);

// The public-key pins for `host` (same maps and order over `security.pinned_public_keys` and
// the API's `pinned_public_keys`): the ids of the value found, split at ",", as the
// certificate manager's fingerprints (empty for an id it cannot read). Empty when no map names
// the host.
std::vector<std::string> PinnedPublicKeys(std::string_view host, const apispec::APISpec& spec,
                                          certs::CertificateManager& manager);

// Whether the gateway or the API pins any upstream key.
bool PinsPublicKeys(const apispec::APISpec& spec);

// The key pair for `host`, read through the certificate manager (which may wait on its
// store); an empty pair when no id applies or the item holds no private key.
platform::http::KeyPair UpstreamCertificate(std::string_view host, const apispec::APISpec& spec,
                                            certs::CertificateManager& manager);

// The same three over the gateway's configuration and the API's definition, or the gateway's
// maps alone without an API (`def` null: calls that belong to no API).
std::vector<std::string> PinnedPublicKeys(std::string_view host, const config::Config& conf,
                                          const apidef::APIDefinition* def,
                                          certs::CertificateManager& manager);
bool PinsPublicKeys(const config::Config& conf, const apidef::APIDefinition* def);
platform::http::KeyPair UpstreamCertificate(std::string_view host, const config::Config& conf,
                                            const apidef::APIDefinition* def,
                                            certs::CertificateManager& manager);

}  // namespace orv::gatewaylib::proxy
