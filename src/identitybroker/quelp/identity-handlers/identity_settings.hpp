#pragma once
// The identity handler's settings, read from a profile's IdentityHandlerConfig.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::identityhandlers {

struct OAuthSettings {
  std::string APIListenPath;
  std::string RedirectURI;
  std::string ResponseType;
  std::string ClientId;
  std::string Secret;
  std::string BaseAPIID;
  bool NoRedirect = false;
};
ORV_RECORD(OAuthSettings, (APIListenPath, "APIListenPath"), (RedirectURI, "RedirectURI"),
           (ResponseType, "ResponseType"), (ClientId, "ClientId"), (Secret, "Secret"),
           (BaseAPIID, "BaseAPIID"), (NoRedirect, "NoRedirect"));

struct TokenSettings {
  std::string BaseAPIID;
  std::int64_t Expires = 0;  // seconds of key lifetime
};

inline constexpr std::int64_t kDefaultTokenLifetime = 3600;
inline constexpr std::string_view kBaseAPIEmpty = "Base API cannot be empty";

struct IdentitySettings {
  std::string DashboardCredential;
  bool DisableOneTokenPerAPI = false;
  OAuthSettings OAuth;
  TokenSettings Token;
};

// Reads the settings. Fails with "Base API cannot be empty" for a "TokenAuth" section
// without "BaseAPIID", and names the member for values of another type than expected.
// `log`, when given, receives the notes the reading logs.
Result<IdentitySettings> ReadIdentitySettings(const record::Json& config,
                                              orv::log::Entry* log = nullptr);

}  // namespace orv::identitybroker::identityhandlers
