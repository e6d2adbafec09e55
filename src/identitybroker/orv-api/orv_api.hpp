#pragma once
// The broker's client of the product's APIs: the server's user API (user credential in
// "Authorization"), its administrative API (admin secret in "admin-auth") and the gateway's
// API (gateway secret in "X-Orv-Authorization"). The two server APIs go to dispatch hooks
// instead of HTTP when the host sets them.
//
// No line this client logs holds a credential, secret, key, token or nonce: reply and request
// bodies are logged by size only and known secrets are masked in addresses and errors.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "identitybroker/orv-api/records.hpp"
#include "identitybroker/quelp/provider_user.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::orvapi {

using Endpoint = std::string;
using OrvAPIName = std::string;
inline constexpr std::string_view kDashAPI = "dash";
inline constexpr std::string_view kGatewayAPI = "gateway";
inline constexpr std::string_view kDashSuperAPI = "dash_super";

// Every HTTP call of the client is bounded by these.
inline constexpr std::chrono::milliseconds kCallConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kCallTotalTimeout{20000};

inline constexpr std::string_view kDashboardNot200 = "Response code from dashboard was not 200!";
inline constexpr std::string_view kAdminNot200 = "Response code admin dashboard was not 200!";
inline constexpr std::string_view kGatewayNot200 = "Response code from the gateway was not 200!";
inline constexpr std::string_view kBadAPIName =
    "APIName must be one of GATEWAY, DASH or DASH_SUPER";
inline constexpr std::string_view kRequiresClientID = "Requires client ID";

using Body = std::optional<std::string>;

// What a transport gives back: the reply, its status, and an error exactly when the call
// failed (a status of 202 or above counts as failed).
struct DispatchResult {
  std::string body;
  int status = 0;
  std::optional<orv::Error> error;
};

using CustomDispatcherFunc = std::function<DispatchResult(
    const Endpoint& path, std::string_view method, std::string_view user_cred, const Body& body)>;
using CustomSuperDispatcherFunc =
    std::function<DispatchResult(const Endpoint& path, std::string_view method, const Body& body)>;

// `authorised` is false when the API refused the credential (401) or no call was made.
struct DecodeOutcome {
  std::optional<orv::Error> error;
  int status = 0;
  bool authorised = false;
};

struct NonceResult {
  record::Json value;
  Endpoint endpoint;
  std::optional<orv::Error> error;
};

struct DeveloperLookup {
  PortalDeveloper developer;
  std::optional<orv::Error> error;
  bool authorised = false;
};

struct Revocation {
  std::optional<orv::Error> error;
  bool authorised = false;
};

// Parses JSON into `result`; the parse error, if any.
template <class T>
Status Decode(std::string_view bytes, T& result) {
  return record::FromJson(bytes, result);
}
// The same for a document: a reply of plain string members only (the server's envelopes, such
// as the nonce's) is taken from the text without the full parser, to the same document.
Status Decode(std::string_view bytes, record::Json& result);

struct OrvAPI {
  EndpointConfig GatewayConfig;
  EndpointConfig DashboardConfig;
  CustomDispatcherFunc CustomDispatcher;
  CustomSuperDispatcherFunc CustomSuperDispatcher;

  // `secret_in_path` names a value of the path (a key) that the log must not show.
  DispatchResult DispatchDashboard(const Endpoint& path, std::string_view method,
                                   std::string_view user_cred, const Body& body,
                                   std::string_view secret_in_path = {}) const;
  DispatchResult DispatchDashboardSuper(const Endpoint& path, std::string_view method,
                                        const Body& body) const;
  DispatchResult DispatchGateway(const Endpoint& path, std::string_view method, const Body& body,
                                 std::string_view content_type) const;

  // The call on the named API with its reply in `reply`.
  DecodeOutcome Dispatch(const Endpoint& path, std::string_view method, std::string_view api,
                         std::string& reply, std::string_view cred, const Body& body,
                         std::string_view content_type, std::string_view secret_in_path = {}) const;
  // The call, then its reply parsed into `result` when it succeeded (a reply that does not
  // parse leaves `result` as far as it got, and is no error).
  template <class T>
  DecodeOutcome DispatchAndDecode(const Endpoint& path, std::string_view method,
                                  std::string_view api, T& result, std::string_view cred,
                                  const Body& body, std::string_view content_type,
                                  std::string_view secret_in_path = {}) const {
    std::string reply;
    DecodeOutcome outcome =
        Dispatch(path, method, api, reply, cred, body, content_type, secret_in_path);
    if (!outcome.error) (void)Decode(reply, result);
    return outcome;
  }

  // A sign-in nonce from the user API, else (for any failure but a refused credential) from
  // the administrative API.
  template <class T>
  NonceResult CreateSSONonce(std::string_view cred, const T& handover) const {
    return CreateSSONonceJson(cred, record::ToJson(handover));
  }
  template <class T>
  NonceResult CreateAdminSSONonce(const T& handover) const {
    return CreateAdminSSONonceJson(record::ToJson(handover));
  }
  NonceResult CreateSSONonceJson(std::string_view cred, std::string handover_json) const;
  NonceResult CreateAdminSSONonceJson(std::string handover_json) const;

  DeveloperLookup GetDeveloper(std::string_view cred, std::string_view email) const;
  DeveloperLookup GetDeveloperBySSOKey(std::string_view cred, std::string_view sso_key) const;
  // Sends back the developer as it was read, with its e-mail, nonce and password replaced.
  Status UpdateDeveloper(std::string_view cred, const PortalDeveloper& developer) const;
  Status CreateDeveloper(std::string_view cred, const PortalDeveloper& developer) const;

  // `client_secret` is not sent: the gateway secret authorises the call.
  Result<OAuthResponse> RequestOAuthToken(std::string_view listen_path,
                                          std::string_view redirect_uri,
                                          std::string_view response_type,
                                          std::string_view client_id,
                                          std::string_view client_secret, std::string_view org_id,
                                          std::string_view policy_id, std::string_view base_api_id,
                                          const quelp::ProviderUser& user) const;
  Result<TokenResponse> RequestStandardToken(std::string_view org_id, std::string_view policy_id,
                                             std::string_view base_api_id, std::string_view cred,
                                             std::int64_t lifetime_seconds,
                                             const quelp::ProviderUser& user) const;
  Revocation InvalidateToken(std::string_view cred, std::string_view base_api_id,
                             std::string_view token) const;

  // The text with every secret this client knows of, and `extra`, masked.
  std::string Redact(std::string text, std::string_view cred = {},
                     std::string_view extra = {}) const;
};

// The key record both token requests send.
SessionState KeyRecordFor(std::string_view org_id, std::string_view policy_id,
                          std::string_view base_api_id, const quelp::ProviderUser& user);

// Rebinds the client's logger to the broker's current shared logger, once per process.
void ReloadLogger();

}  // namespace orv::identitybroker::orvapi
