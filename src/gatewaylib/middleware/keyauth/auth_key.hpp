#pragma once
// The standard auth token step: the key from the request's header, parameter or cookie (or
// the client certificate's fingerprint with use_certificate), "Bearer " taken off in any
// letter case, its session bound to the request. A session in the local cache is found on the
// I/O thread; any other lookup waits for the key store and runs on a worker. With the auth
// section's validate_signature the request's signature is then checked (CheckRequestSignature).
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::keyauth {

class AuthKey : public Middleware {
 public:
  std::string Name() const override { return "AuthKey"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

// The key without a leading "Bearer " (any letter case); unchanged otherwise.
std::string_view StripBearer(std::string_view key);

}  // namespace orv::gatewaylib::middleware::keyauth
