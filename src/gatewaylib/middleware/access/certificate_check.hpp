#pragma once
// Mutual TLS per API: the client certificate of the request's connection must be one of the
// API's `client_certificates` or the node's `security.certificates.apis`. The listener asks
// the client for a certificate on the API's domain (listener::HelloSettings); this step judges
// it per API, also where the domain is shared with APIs that need none.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::access {

class CertificateCheck : public Middleware {
 public:
  std::string Name() const override { return "CertificateCheckMW"; }
  // A certificate not in the manager's cache is read from the store.
  bool Blocking() const override { return true; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::access
