/*
 * Declares the configuration and the provider that acts on it. Init fills the three private
 * members and must succeed before Handle, which reads them for every request and changes none of
 * them. The whole sign-in happens within one Handle call, so there is no login session and the
 * callback does nothing.
 */
#pragma once
// Lets an existing HTTP service decide a sign-in: the request goes on to the upstream check,
// whose status and body are judged; on success the identity goes to the identity handler.
// Every failure answers 401 "Authentication Failed".
#include <memory>
#include <string>
#include <string_view>

#include "identitybroker/quelp/interfaces.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view proxyLogTag = "PROXY PROVIDER";
inline constexpr std::string_view kProxyProviderName = "ProxyProvider";
inline constexpr std::string_view kAuthenticationFailed = "Authentication Failed";

struct ProxyHandlerConfig {
  std::string TargetHost;
  // 0 means that no particular status is required; statuses above 399 are refused either way.
  int OKCode = 0;
  // Standard base64 of the whole expected body; empty skips the check.
  std::string OKResponse;
  // RE2 syntax, tested only after OKCode and OKResponse have passed; empty skips the check.
  std::string OKRegex;
  // Unless this is set, AccessTokenField and UsernameField have no effect.
  bool ResponseIsJson = false;
  // Like UsernameField, a path of object keys joined by ".", such as "data.token".
  std::string AccessTokenField;
  std::string UsernameField;
  // The spelling is also the key in the stored configuration, so both must stay as they are.
  bool ExrtactUserNameFromBasicAuthHeader = false;
};
ORV_RECORD(ProxyHandlerConfig, (TargetHost, "TargetHost"), (OKCode, "OKCode"),
           (OKResponse, "OKResponse"), (OKRegex, "OKRegex"), (ResponseIsJson, "ResponseIsJson"),
           (AccessTokenField, "AccessTokenField"), (UsernameField, "UsernameField"),
           (ExrtactUserNameFromBasicAuthHeader, "ExrtactUserNameFromBasicAuthHeader"));

class ProxyProvider : public quelp::QuelpProvider {
 public:
  Status Init(std::shared_ptr<quelp::IdentityHandler> handler, const quelp::Profile& profile,
              std::string_view config_json) override;
  void Handle(platform::http::Response& w, const platform::http::Request& r,
              const quelp::PathParams& params) override;
  void HandleCallback(platform::http::Response&, const platform::http::Request&,
                      error::ErrorHandler) override {}
  void HandleMetadata(platform::http::Response& w, const platform::http::Request& r) override;
  std::string Name() const override { return std::string(kProxyProviderName); }
  quelp::ProviderType ProviderType() const override {
    return std::string(quelp::kPassthroughProvider);
  }
  // Matches the empty HandleCallback above.
  bool UseCallback() const override { return false; }

 private:
  static void respondFailure(platform::http::Response& w);

  std::shared_ptr<quelp::IdentityHandler> handler_;
  ProxyHandlerConfig config_;
  quelp::Profile profile_;
};

}  // namespace orv::identitybroker::providers
