#pragma once
// The HTTP-signature step of an API with enable_signature_checking: the credential ("hmac"
// auth settings) names a key, an algorithm, the signed headers and the signature; the step
// rebuilds the signing string, checks the signature with the key's HMAC secret or with the RSA
// public key of the key's certificate, checks the date's clock skew and binds the key's
// session.
#include <functional>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

// The public key of a stored certificate; null when there is none.
using PublicKeyLookup = std::function<std::shared_ptr<EVP_PKEY>(const std::string& certificate_id)>;

class HTTPSignatureValidationMiddleware : public Middleware {
 public:
  // `public_keys` null: RSA-signed requests find no certificate (500 "Certificate not found").
  explicit HTTPSignatureValidationMiddleware(PublicKeyLookup public_keys = nullptr)
      : public_keys_(std::move(public_keys)) {}
  std::string Name() const override { return "HTTPSignatureValidationMiddleware"; }
  // Answers WouldBlock on the I/O thread for a key session that is not cached and for RSA
  // signatures (their certificate is read from the store).
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  PublicKeyLookup public_keys_;
};

}  // namespace orv::gatewaylib::middleware::tokenauth
