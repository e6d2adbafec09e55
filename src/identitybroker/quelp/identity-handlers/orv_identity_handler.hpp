#pragma once
// The broker's identity handler: turns a signed-in identity into the profile's identity
// action (a dashboard or portal log-in through a nonce, an OAuth token, a temporary key)
// and writes the browser's answer.
#include <any>
#include <memory>
#include <string>
#include <string_view>

#include "identitybroker/orv-api/orv_api.hpp"
#include "identitybroker/quelp/identity-handlers/identity_settings.hpp"
#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/provider_user.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::identityhandlers {

inline constexpr std::string_view kLoginFailed = "Login failed";

// The body of the nonce request.
struct SSOAccessData {
  std::string ForSection;
  std::string OrgID;
  std::string EmailAddress;
  std::string DisplayName;
  std::string GroupID;
};
ORV_RECORD(SSOAccessData, (ForSection, "ForSection"), (OrgID, "OrgID"),
           (EmailAddress, "EmailAddress"), (DisplayName, "DisplayName"), (GroupID, "GroupID"));

class OrvIdentityHandler : public quelp::IdentityHandler {
 public:
  OrvIdentityHandler(std::shared_ptr<orvapi::OrvAPI> api,
                     std::shared_ptr<quelp::AuthRegisterBackend> store)
      : API(std::move(api)), Store(std::move(store)) {}

  // `conf` holds the Profile.
  Status Init(const std::any& conf) override;
  // `identity` holds the ProviderUser.
  void CompleteIdentityAction(platform::http::Response& w, const platform::http::Request& r,
                              const std::any& identity, const quelp::Profile& profile) override;

  void CompleteIdentityActionForDashboard(platform::http::Response& w,
                                          const quelp::ProviderUser& user,
                                          const quelp::Profile& profile);
  void CompleteIdentityActionForPortal(platform::http::Response& w, const quelp::ProviderUser& user,
                                       const quelp::Profile& profile);
  void CompleteIdentityActionForOAuth(platform::http::Response& w, const quelp::ProviderUser& user,
                                      const quelp::Profile& profile);
  void CompleteIdentityActionForTokenAuth(platform::http::Response& w,
                                          const quelp::ProviderUser& user,
                                          const quelp::Profile& profile);
  // A sign-in nonce for the identity, in the section the profile's action opens.
  Result<std::string> CreateIdentity(const quelp::ProviderUser& user);

  std::shared_ptr<orvapi::OrvAPI> API;
  std::shared_ptr<quelp::AuthRegisterBackend> Store;

  const IdentitySettings& settings() const { return settings_; }

 private:
  // Revokes the token remembered for the user, unless switched off; false when the
  // dashboard refused the credential and the action must end (the answer is written).
  bool RevokePreviousToken(platform::http::Response& w, const quelp::ProviderUser& user,
                           std::string_view base_api_id);
  void RememberToken(const quelp::ProviderUser& user, const std::string& token);

  quelp::Profile profile_;
  IdentitySettings settings_;
};

}  // namespace orv::identitybroker::identityhandlers
