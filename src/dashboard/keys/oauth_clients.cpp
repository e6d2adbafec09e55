/*
 * Passes operations on OAuth clients and tokens to the control-API client and turns its results
 * into bools, optionals or lists. Calls that expect data go through DecodeReply, which fills its
 * target only on full success; deletion and the two revocations check just the call itself.
 * Ownership is decided apart from these: IsOwnedBy goes through the client's policy, IsOwnedByDev
 * through the lists in the developer's record.
 */
#include "dashboard/keys/oauth_clients.hpp"

#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/keys/oauth_policy.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::keys {
namespace {

orv::log::Entry OauthClientsLog() {
  return orv::log::Get().WithField("prefix", "oauth");
}

// Decodes a reply into `into`; logs `decode_failed` when it is not what was expected.
template <class T>
bool DecodeReply(const Result<std::string>& reply, T& into, std::string_view call_failed,
                 std::string_view decode_failed) {
  if (!reply) {
    OauthClientsLog().WithError(reply.error().message).Error(call_failed);
    return false;
  }
  // Decoding goes into a fresh object, so a reply that fails halfway leaves `into` as it was, and
  // nothing of an earlier value mixes with the new one.
  T decoded{};
  if (auto read = record::FromJson(*reply, decoded); !read) {
    OauthClientsLog().WithError(read.error().message).Error(decode_failed);
    return false;
  }
  into = std::move(decoded);
  return true;
}

constexpr std::string_view kAppRequestFailed = "App request failed";
constexpr std::string_view kAppUnmarshallingFailed = "App unmarshalling failed";

}  // namespace

bool GetApps(OAuthApps& apps, std::string_view api_id) {
  // Only the list is filled; Pages keeps the value the caller gave it.
  return DecodeReply(Orv().GetOAuthApps(api_id), apps.Apps, kAppRequestFailed,
                     kAppUnmarshallingFailed);
}

bool GetApp(OAuthClient& client, std::string_view api_id, std::string_view client_id) {
  return DecodeReply(Orv().GetOAuthApp(api_id, client_id), client, kAppRequestFailed,
                     kAppUnmarshallingFailed);
}

bool CreateApp(OAuthClient& client, const NewClientRequest& request) {
  return DecodeReply(Orv().CreateNewApp(request), client, kAppRequestFailed,
                     kAppUnmarshallingFailed);
}

bool UpdateApp(OAuthClient& client, std::string_view api_id, std::string_view client_id,
               const NewClientRequest& request) {
  // The reply replaces the whole of `client`; after false it still holds what the caller passed
  // in.
  return DecodeReply(Orv().UpdateApp(api_id, client_id, request), client, kAppRequestFailed,
                     kAppUnmarshallingFailed);
}

bool DeleteApp(std::string_view api_id, std::string_view client_id) {
  if (auto deleted = Orv().DeleteOAuthApp(api_id, client_id); !deleted) {
    OauthClientsLog().WithError(deleted.error().message).Error(kAppRequestFailed);
    return false;
  }
  return true;
}

std::optional<OAuthClientTokens> GetTokens(std::string_view api_id, std::string_view client_id) {
  OAuthClientTokens tokens;
  if (!DecodeReply(Orv().GetOAuthAppTokens(api_id, client_id), tokens, "Tokens request failed",
                   "Tokens unmarshalling failed")) {
    return std::nullopt;
  }
  return tokens;
}

std::vector<std::string> GetApisByAppId(std::string_view client_id, std::string_view org_id) {
  std::vector<std::string> api_ids;
  if (!DecodeReply(Orv().GetApisByOAuthApp(client_id, org_id), api_ids, "apis ids request failed",
                   "apis ids unmarshalling failed")) {
    // The caller can't tell this from a client held for no API; only the log shows the difference.
    return {};
  }
  return api_ids;
}

bool RevokeToken(std::string_view client_id, std::string_view token,
                 std::string_view token_type_hint, std::string_view org_id) {
  if (auto revoked = Orv().RevokeOauthToken(client_id, token, token_type_hint, org_id); !revoked) {
    OauthClientsLog().WithError(revoked.error().message).Error("Revoke token request failed");
    return false;
  }
  return true;
}

bool RevokeAllTokens(const OAuthClient& client, std::string_view org_id) {
  // Id and secret both come from `client`, so the caller must pass a record with its secret filled
  // in.
  if (auto revoked = Orv().RevokeAllTokens(client.ClientID, client.ClientSecret, org_id);
      !revoked) {
    OauthClientsLog().WithError(revoked.error().message).Error("Revoke all token request failed");
    return false;
  }
  return true;
}

Status IsOwnedBy(const OAuthClient& client, const users::User& user) {
  if (client.PolicyID.empty()) return Ok();
  // The organisation check holds even when ownership is switched off. A policy of another
  // organisation is not found, while one whose APIs the user does not own is a refused permission.
  auto policy = FindOrgPolicy(client.PolicyID, user.OrgID);
  if (!policy) return std::unexpected(policy.error());
  return policy->IsOwnedBy(user);
}

bool IsOwnedByDev(const OAuthClient& client, const portal::PortalDeveloper& developer) {
  for (const auto& [policy_id, clients] : developer.OauthClients) {
    for (const auto& entry : clients) {
      if (entry.ClientID == client.ClientID) return true;
    }
  }
  return false;
}

void Filter(OAuthApps& apps, const users::User& user) {
  // Any error counts as not owned, so a client whose policy is gone leaves the list too. Each
  // client with a policy costs a policy lookup.
  std::erase_if(apps.Apps, [&](const OAuthClient& client) { return !IsOwnedBy(client, user); });
}

std::optional<std::string> DeveloperIdOf(const OAuthClient& client) {
  // Metadata that is no object names nobody, nor does a member that is no text; an empty text is
  // returned as it is.
  if (!client.MetaData.is_object()) return std::nullopt;
  auto member = client.MetaData.find(std::string(kDeveloperIdMember));
  if (member == client.MetaData.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace orv::dashboard::keys
