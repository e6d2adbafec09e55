#pragma once
// The outbound signing step of an API with request_signing.is_enabled: the request sent
// upstream carries an HTTP-signature credential ("Signature keyId=...,algorithm=...,
// headers=...,signature=...") in Authorization or the configured header, made with the HMAC
// secret or the RSA private key of a stored certificate over the signing string the
// validating step reads.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

// The private key of a stored certificate, null when it has none or cannot be read.
using PrivateKeyLookup = std::function<std::shared_ptr<EVP_PKEY>(const std::string& id)>;

class RequestSigning : public Middleware {
 public:
  explicit RequestSigning(PrivateKeyLookup private_keys) : private_keys_(std::move(private_keys)) {}
  std::string Name() const override { return "RequestSigning"; }
  // HMAC signing stays on the I/O thread; an RSA key is read from the certificate store on a
  // worker.
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  PrivateKeyLookup private_keys_;
};

// The header names to sign. A configured list keeps its names whose header has a value, or
// else gives "(request-target)" and "date" (adding a Date header when there is none). An empty
// list gives "(request-target)" and the lower-cased names of the end-to-end headers the
// upstream gets as they stand (not the hop-by-hop ones, those "Connection" names, nor "Host"
// and "X-Forwarded-For", which the proxy sets), then "date" when a Date header had to be added.
std::vector<std::string> SignedHeaderList(platform::http::Request& request,
                                          const std::vector<std::string>& configured);

// The "(request-target)" path: the URL-rewrite target's path and query when the request has
// one, else the request's, without the listen path when the API strips it.
std::string SigningRequestPath(const Exchange& x);

}  // namespace orv::gatewaylib::middleware::tokenauth
