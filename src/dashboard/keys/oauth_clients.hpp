#pragma once
// OAuth clients and their tokens: the operations on the gateways' clients (each one call of
// the control-API client) and the ownership rule of the management API.
//
//   OAuthClient client;
//   if (!GetApp(client, api.APIDefinition.APIID, app_id)) ...;   // logged
//   if (auto owned = IsOwnedBy(client, user); !owned) ...;       // 403
//
// A failed call or an undecodable reply is logged with a fixed text and reported as false:
// the gateway's own words never reach the caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/keys/oauth_client_record.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"

namespace orv::dashboard::keys {

using gatewaylink::OAuthClientToken;
using gatewaylink::OAuthClientTokens;

// The list answer of an API's clients.
struct OAuthApps {
  std::vector<OAuthClient> Apps;
  int Pages = 0;
};
ORV_RECORD(OAuthApps, (Apps, "apps"), (Pages, "pages"));

// The body of a single revocation.
struct RevokeTokenReq {
  std::string Token;
  std::string TokenTypeHint;
};
ORV_RECORD(RevokeTokenReq, (Token, "token"), (TokenTypeHint, "token_type_hint"));

// The body of a revocation of every token of a client.
struct RevokeAllTokensReq {
  std::string ClientSecret;
};
ORV_RECORD(RevokeAllTokensReq, (ClientSecret, "client_secret"));

// The member of a client's metadata that names its portal developer.
inline constexpr std::string_view kDeveloperIdMember = "orv_developer_id";

// ---- calls of the gateways ----------------------------------------------------------------

bool GetApps(OAuthApps& apps, std::string_view api_id);
bool GetApp(OAuthClient& client, std::string_view api_id, std::string_view client_id);
// Fills `client` with the client the gateway made.
bool CreateApp(OAuthClient& client, const NewClientRequest& request);
bool UpdateApp(OAuthClient& client, std::string_view api_id, std::string_view client_id,
               const NewClientRequest& request);
bool DeleteApp(std::string_view api_id, std::string_view client_id);

// The client's tokens on one API; nullopt when they could not be read.
std::optional<OAuthClientTokens> GetTokens(std::string_view api_id, std::string_view client_id);
// The ids of the APIs the gateways hold the client for; empty on failure.
std::vector<std::string> GetApisByAppId(std::string_view client_id, std::string_view org_id);
bool RevokeToken(std::string_view client_id, std::string_view token,
                 std::string_view token_type_hint, std::string_view org_id);
// Revokes every token of the client, proving its own secret.
bool RevokeAllTokens(const OAuthClient& client, std::string_view org_id);

// ---- ownership ----------------------------------------------------------------------------

// A client without policy passes; otherwise its policy must be a stored policy of the user's
// organisation that the user may see.
Status IsOwnedBy(const OAuthClient& client, const users::User& user);
// Whether any of the developer's client lists holds the client.
bool IsOwnedByDev(const OAuthClient& client, const portal::PortalDeveloper& developer);
// Keeps the clients that the user owns, in their order.
void Filter(OAuthApps& apps, const users::User& user);

// The portal developer a client's metadata names, when it names one as a text.
std::optional<std::string> DeveloperIdOf(const OAuthClient& client);

}  // namespace orv::dashboard::keys
