#pragma once
// The OpenID Connect step of an API with use_openid: the ID token ("oidc" auth settings, as
// "Bearer <token>") must come from one of the API's providers for one of their clients; its
// subject (per client with segregate_by_client) names a session of the API's organisation,
// made from the client's policy or from the policies the token's scope maps to, and marked
// token-derived.
#include <map>
#include <string>
#include <vector>

#include "gatewaylib/middleware/middleware.hpp"
#include "platform/oauthclient/id_token_validation.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

class OpenIDMW : public Middleware {
 public:
  std::string Name() const override { return "OpenIDMW"; }
  // Answers WouldBlock on the I/O thread when an issuer's keys must be fetched or the session
  // is not cached.
  bool Blocking() const override { return false; }
  // The providers and their clients' policies, from openid_options.
  void Init(const ApiContext& api) override;
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  std::vector<platform::oauthclient::OpenIDProvider> providers_;
  // issuer -> client id -> policy id
  std::map<std::string, std::map<std::string, std::string>> client_policies_;
};

}  // namespace orv::gatewaylib::middleware::tokenauth
