#pragma once
// The JWT step of an API with enable_jwt: reads the token ("jwt" auth settings, a "Bearer "
// prefix in any case dropped), checks its algorithm against the API's signing method, verifies
// its signature and time claims, and binds the session: the key the token names (one-to-one),
// or one derived from the claims and the API's policies (with a jwt_source).
#include <optional>

#include "gatewaylib/middleware/middleware.hpp"
#include "platform/oauthclient/jws.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

class JWTMiddleware : public Middleware {
 public:
  std::string Name() const override { return "JWTMiddleware"; }
  // Answers WouldBlock on the I/O thread when it needs a key session that is not cached or a
  // key set that must be fetched.
  bool Blocking() const override { return false; }
  // Decodes key material held in the definition once.
  void Init(const ApiContext& api) override;
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  std::optional<Result<platform::oauthclient::KeyRef>> static_key_;
};

}  // namespace orv::gatewaylib::middleware::tokenauth
