/*
 * Admits a request to a mutual TLS API only if the certificate manager accepts its peer
 * certificates against the allowed ids. Requests on ignored paths and APIs without mutual TLS pass
 * straight on; a refusal ends with 403 and the manager's message.
 */
#include "gatewaylib/middleware/access/certificate_check.hpp"

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/apispec/url_status.hpp"

namespace orv::gatewaylib::middleware::access {

Outcome CertificateCheck::ProcessRequest(Exchange& x, const Json&) {
  if (x.context.Facts().ListIgnored()) return Outcome::Next();
  const auto& definition = *x.api.definition();
  if (!definition.UseMutualTLSAuth) return Outcome::Next();
  // Copied because the node-wide ids are appended: an API listing "a" on a node listing "b" checks
  // against "a" and "b".
  std::vector<std::string> ids(definition.ClientCertificates.begin(),
                               definition.ClientCertificates.end());
  const auto& node_ids = x.api.config().Security.Certificates.API;
  ids.insert(ids.end(), node_ids.begin(), node_ids.end());
  const certs::PeerTls peer{.tls = x.request.tls,
                            .certificates_der = x.request.peer_certificates_der};
  certs::CertificateManager* manager =
      x.api.stores && x.api.stores->certificates ? x.api.stores->certificates.get() : nullptr;
  if (!manager) {
    // Without the node's store no certificate can be shown to be allowed.
    static certs::CertificateManager without_store(certs::CertificateManagerOptions{});
    // The static manager is built on first use and then shared by later requests that lack a
    // store.
    manager = &without_store;
  }
  Status checked = manager->ValidateRequestCertificate(ids, peer);
  if (!checked) return Outcome::Failed(checked.error().message, 403);
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::access
