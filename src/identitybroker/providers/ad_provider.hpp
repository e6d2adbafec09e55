#pragma once
// Signs a user in against an LDAP directory with the user name and password of the same
// request, then hands the entry's identity to the profile's identity handler. Every failed
// attempt is sent to FailureRedirect. Each attempt dials a connection of its own and closes it
// when it ends; the provider itself is not changed by an attempt, so one initialised provider
// serves concurrent attempts.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/provider_user.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "platform/ldap/client.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view ADLogTag = "AD AUTH";
inline constexpr std::string_view kADProviderName = "ADProvider";
// The domain of the address made up for an entry without e-mail: "<user>@<org>-" + this.
inline constexpr std::string_view kADMadeUpMailDomain = "adprovider.invalid";

struct ADConfig {
  bool LDAPUseSSL = false;
  std::string LDAPServer;
  std::string LDAPPort;
  std::string LDAPUserDN;
  std::string LDAPBaseDN;
  std::string LDAPFilter;
  std::string LDAPEmailAttribute;
  std::string LDAPFirstNameAttribute;
  std::string LDAPLastNameAttribute;
  std::string LDAPAdminUser;
  std::string LDAPAdminPassword;
  std::vector<std::string> LDAPAttributes;
  int LDAPSearchScope = 0;
  std::string FailureRedirect;
  std::string DefaultDomain;
  bool GetAuthFromBAHeader = false;
  bool SlugifyUserName = false;
};
ORV_RECORD(ADConfig, (LDAPUseSSL, "LDAPUseSSL"), (LDAPServer, "LDAPServer"), (LDAPPort, "LDAPPort"),
           (LDAPUserDN, "LDAPUserDN"), (LDAPBaseDN, "LDAPBaseDN"), (LDAPFilter, "LDAPFilter"),
           (LDAPEmailAttribute, "LDAPEmailAttribute"),
           (LDAPFirstNameAttribute, "LDAPFirstNameAttribute"),
           (LDAPLastNameAttribute, "LDAPLastNameAttribute"), (LDAPAdminUser, "LDAPAdminUser"),
           (LDAPAdminPassword, "LDAPAdminPassword"), (LDAPAttributes, "LDAPAttributes"),
           (LDAPSearchScope, "LDAPSearchScope"), (FailureRedirect, "FailureRedirect"),
           (DefaultDomain, "DefaultDomain"), (GetAuthFromBAHeader, "GetAuthFromBAHeader"),
           (SlugifyUserName, "SlugifyUserName"));

class ADProvider : public quelp::QuelpProvider {
 public:
  Status Init(std::shared_ptr<quelp::IdentityHandler> handler, const quelp::Profile& profile,
              std::string_view config_json) override;
  void Handle(platform::http::Response& w, const platform::http::Request& r,
              const quelp::PathParams& params) override;
  void HandleCallback(platform::http::Response& w, const platform::http::Request& r,
                      error::ErrorHandler on_error) override;
  void HandleMetadata(platform::http::Response& w, const platform::http::Request& r) override;
  std::string Name() const override { return std::string(kADProviderName); }
  quelp::ProviderType ProviderType() const override {
    return std::string(quelp::kPassthroughProvider);
  }
  bool UseCallback() const override { return false; }
  bool ServesConcurrentRequests() const override { return true; }

  // The user DN and search filter for a user name, each with the name escaped for its place.
  std::string UserDN(std::string_view username) const;
  std::string Filter(std::string_view username) const;

 private:
  // The attempt's connection; null (the failure logged) when the directory cannot be reached.
  // `log` is the attempt's entry.
  std::unique_ptr<platform::ldap::Connection> connect(const orv::log::Entry& log) const;
  Result<quelp::ProviderUser> getUserData(const orv::log::Entry& log,
                                          platform::ldap::Connection& connection,
                                          const std::string& username,
                                          const std::string& password) const;

  std::shared_ptr<quelp::IdentityHandler> handler_;
  ADConfig config_;
  quelp::Profile profile_;
};

}  // namespace orv::identitybroker::providers
