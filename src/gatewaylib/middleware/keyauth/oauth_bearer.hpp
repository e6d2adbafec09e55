#pragma once
// OAuth2 access tokens as bearer credentials: the token's session is found like any key's,
// and a token whose OAuth client no longer exists is refused (the client's existence is
// remembered per API for one second).
#include <memory>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"

namespace orv::gatewaylib::middleware::keyauth {

class Oauth2KeyExists : public Middleware {
 public:
  // `clients`: the API's OAuth storage (its client store).
  explicit Oauth2KeyExists(std::shared_ptr<oauth::RedisOsinStorage> clients)
      : clients_(std::move(clients)) {}
  std::string Name() const override { return "Oauth2KeyExists"; }
  // A cached session whose client was seen within the second stays on the I/O thread.
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  std::shared_ptr<oauth::RedisOsinStorage> clients_;
};

}  // namespace orv::gatewaylib::middleware::keyauth
