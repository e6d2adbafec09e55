#pragma once
// Sign-ins through outside identity services (OAuth 1.0a, OAuth 2, OpenID Connect): the
// begin redirects the browser to the service, the callback completes the sign-in, checks the
// profile's constraints and hands the identity to the identity handler.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "identitybroker/providerregistry/provider_registry.hpp"
#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/provider_user.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view SocialLogTag = "SOCIAL AUTH";
inline constexpr std::string_view kSocialProviderName = "SocialProvider";
inline constexpr std::string_view kConstraintFailed = "Constraint failed";
inline constexpr std::string_view kDomainConstraintFailed =
    "domain constraint failed, user domain does not match profile";
inline constexpr std::string_view kGroupConstraintUnsupported =
    "group constraint failed, social sign-ins carry no groups";

struct SocialProviderConfig {
  std::string Name;
  std::string Key;
  std::string Secret;
  std::string DiscoverURL;
  std::string DisableAuthHeaderProviderDomain;
  std::vector<std::string> Scopes;
  bool SkipUserInfoRequest = false;
};
ORV_RECORD(SocialProviderConfig, (Name, "Name"), (Key, "Key"), (Secret, "Secret"),
           (DiscoverURL, "DiscoverURL"),
           (DisableAuthHeaderProviderDomain, "DisableAuthHeaderProviderDomain"), (Scopes, "Scopes"),
           (SkipUserInfoRequest, "SkipUserInfoRequest"));

struct SocialConfig {
  std::vector<SocialProviderConfig> UseProviders;
  std::string CallbackBaseURL;
  std::string FailureRedirect;
};
ORV_RECORD(SocialConfig, (UseProviders, "UseProviders"), (CallbackBaseURL, "CallbackBaseURL"),
           (FailureRedirect, "FailureRedirect"));

// Whether the address's domain (after its last "@", any case) is the constraint's domain or
// one below it; a constraint beginning with "@" admits that exact domain only.
bool EmailDomainMatches(std::string_view email, std::string_view constraint);

class Social : public quelp::QuelpProvider {
 public:
  Status Init(std::shared_ptr<quelp::IdentityHandler> handler, const quelp::Profile& profile,
              std::string_view config_json) override;
  void Handle(platform::http::Response& w, const platform::http::Request& r,
              const quelp::PathParams& params) override;
  void HandleCallback(platform::http::Response& w, const platform::http::Request& r,
                      error::ErrorHandler on_error) override;
  void HandleMetadata(platform::http::Response& w, const platform::http::Request& r) override;
  std::string Name() const override { return std::string(kSocialProviderName); }
  quelp::ProviderType ProviderType() const override {
    return std::string(quelp::kRedirectProvider);
  }
  bool UseCallback() const override { return true; }

  Status checkConstraints(const quelp::ProviderUser& user) const;
  const providerregistry::ProviderRegistry& registry() const { return registry_; }

 private:
  std::shared_ptr<quelp::IdentityHandler> handler_;
  SocialConfig config_;
  providerregistry::ProviderRegistry registry_;
  quelp::Profile profile_;
};

}  // namespace orv::identitybroker::providers
