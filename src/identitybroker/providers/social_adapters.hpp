#pragma once
// The adapters of a social sign-in, one per outside service: OAuth 2 services from their
// published endpoints, OpenID Connect providers from their discovery document, and the
// OAuth 1.0a flow of "twitter".
#include <memory>
#include <string>
#include <vector>

#include "identitybroker/providerregistry/provider.hpp"
#include "lib/errors/error.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view kOpenIDConnectAdapter = "openid-connect";
inline constexpr std::string_view kTwitterAdapter = "twitter";

struct AdapterSettings {
  std::string name;
  std::string key;
  std::string secret;
  std::string callback_url;
  std::string discover_url;         // "openid-connect" only
  std::vector<std::string> scopes;  // "openid-connect" only
  bool skip_user_info_request = false;
};

// The adapter the name selects (names compare exactly), null for a name that selects none;
// an error when an OpenID Connect provider's discovery fails.
Result<std::shared_ptr<providerregistry::Provider>> MakeSocialAdapter(
    const AdapterSettings& settings);

// The scopes an OpenID Connect sign-in asks for: the configured ones with "openid" added at
// the end unless present.
std::vector<std::string> OpenIDScopes(std::vector<std::string> configured);

}  // namespace orv::identitybroker::providers
