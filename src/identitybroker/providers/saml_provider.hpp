#pragma once
// Makes the broker a SAML 2.0 service provider: the begin sends the browser to the IdP with
// an AuthnRequest (HTTP-Redirect or HTTP-POST binding), the assertion consumer service checks
// the IdP's response and hands the identity to the identity handler, and the metadata
// operation serves the SP's metadata document.
#include <memory>
#include <string>
#include <string_view>

#include "identitybroker/providers/saml_middleware.hpp"
#include "identitybroker/quelp/interfaces.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view kSAMLProviderName = "SAMLProvider";
inline constexpr std::string_view kClaimsNamespace =
    "http://schemas.xmlsoap.org/ws/2005/05/identity/claims";

class SAMLProvider : public quelp::QuelpProvider {
 public:
  Status Init(std::shared_ptr<quelp::IdentityHandler> handler, const quelp::Profile& profile,
              std::string_view config_json) override;
  void Handle(platform::http::Response& w, const platform::http::Request& r,
              const quelp::PathParams& params) override;
  void HandleCallback(platform::http::Response& w, const platform::http::Request& r,
                      error::ErrorHandler on_error) override;
  void HandleMetadata(platform::http::Response& w, const platform::http::Request& r) override;
  std::string Name() const override { return std::string(kSAMLProviderName); }
  quelp::ProviderType ProviderType() const override {
    return std::string(quelp::kRedirectProvider);
  }
  bool UseCallback() const override { return true; }

 private:
  std::shared_ptr<quelp::IdentityHandler> handler_;
  SAMLConfig config_;
  quelp::Profile profile_;
  std::shared_ptr<const SAMLMiddleware> m_;
};

}  // namespace orv::identitybroker::providers
