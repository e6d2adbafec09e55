/*
 * Changes a developer's keys and OAuth clients on request from the portal admin API. The functions
 * that answer with an AdminResult load the records first and refuse with a status code when one is
 * missing or not the caller's, then act on the key or client. The developer record is stored only
 * after that action has succeeded, so a refusal leaves the stored record as it was. Events go out
 * last, once nothing can fail any more. The HashKeys setting is shared by the key calls and by the
 * choice of event name.
 */
#include "dashboard/portalkeys/developer_keys.hpp"

#include "config/global.hpp"
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/keys/oauth_clients.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer_subscriptions.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::portalkeys {
namespace {

constexpr std::string_view kFailureSavingDeveloper =
    "Failure saving data, please contact your administrator";

auto DeveloperKeysLog() { return orv::log::Get().WithField("prefix", "portal-admin"); }

bool HashKeys() { return config::Global()->HashKeys; }

// The same arguments go out under one of two event names, chosen by whether keys are hashed at the
// moment of the call. They are taken by value so that they can be moved into the emitter.
void EmitKeyEvent(gatewaylink::KeyEventArgs args) {
  services::Emitter().Emit(HashKeys() ? gatewaylink::kHashedKeyEvent : gatewaylink::kKeyEvent,
                           std::move(args));
}

// The developer of the caller's organisation with this id.
AdminResult<portal::PortalDeveloper> LoadOwnDeveloper(std::string_view developer_id,
                                                      std::string_view org_id, int status,
                                                      std::string_view message) {
  portal::PortalDeveloper developer;
  // OrgId is compared only after a successful load. A missing developer and one of another
  // organisation give the same answer, so the caller cannot tell them apart.
  if (!developer.GetById(developer_id) || developer.OrgId != org_id) {
    return Refuse(status, std::string(message));
  }
  return developer;
}

bool PolicyOfOrganisation(std::string_view policy_id, std::string_view org_id) {
  auto oid = record::ObjectId::FromHex(policy_id);
  // An id that does not parse as an object id cannot match an _id, so it is answered without a
  // query.
  if (!oid) return false;
  keys::Policy policy;
  // Both fields are in the search, so a policy of another organisation counts as not found. The
  // loaded policy itself is dropped; only its existence matters.
  return portal::PortalDBHandler{}
      .GetOneBySearchParam({{"_id", *oid}, {"org_id", std::string(org_id)}}, policy)
      .has_value();
}

}  // namespace

bool DestroyDeveloperKey(std::string_view key_id, std::string_view org_id) {
  DeveloperKeysLog().Warning("Destroying a developer key");
  keys::KeyData key;
  key.KeyId = std::string(key_id);
  keys::KeyOptions options{.OrgID = std::string(org_id), .HashKeys = HashKeys()};
  if (key.Delete(options, true)) return true;
  // Only this flag changes between the two attempts; organisation and hashing stay the same.
  options.IsKeyUsername = true;
  return key.Delete(options, true);
}

// A developer without keys gives true. The record is taken by const reference, so Keys still lists
// the destroyed ids afterwards.
bool DestroyDeveloperKeys(const portal::PortalDeveloper& developer, std::string_view org_id) {
  for (const auto& [key_id, policies] : developer.Keys) {
    if (!DestroyDeveloperKey(key_id, org_id)) return false;
  }
  return true;
}

AdminResult<> ChangeDeveloperKeyPolicies(std::string_view developer_id, std::string_view key_id,
                                         const std::vector<std::string>& policies,
                                         std::string_view org_id) {
  portal::PortalDeveloper developer;
  // LoadOwnDeveloper is not used here because the two failures get different answers: 404 for an
  // unknown developer, 403 for one of another organisation.
  if (!developer.GetById(developer_id))
    return Refuse(404, "Could not retrieve object for deletion");
  if (developer.OrgId != org_id) {
    return Refuse(403, "Object not owned by this organisation, write is forbidden");
  }
  // An empty list is refused, so this call cannot leave a key without policies.
  if (policies.empty()) return Refuse(404, "No policies specified");
  // Only the developer's own keys: another key of the organisation is not this developer's.
  if (!developer.HoldsKey(key_id)) return Refuse(404, std::string(kNoAccessRecord));
  // The whole list is checked before anything is changed: with a good first id and a bad second
  // one, the key keeps its old policies.
  for (const auto& policy : policies) {
    if (!PolicyOfOrganisation(policy, org_id)) return Refuse(404, "Could not retrieve policy");
  }
  if (!keys::KeyData{}.UpdatePolicies(key_id, policies)) {
    return Refuse(400, "Could not update policies");
  }
  // Brought in line only after the key itself was updated, then written by the Update that
  // follows.
  portal::SetKeyPolicies(developer, key_id, policies);
  if (!portal::PortalDBHandler{}.Update(developer)) {
    return Refuse(400, "Could not update developer");
  }
  EmitKeyEvent({.key = std::string(key_id), .orgID = developer.OrgId, .eventType = "update"});
  return {};
}

AdminResult<> RevokeDeveloperKey(std::string_view developer_id, std::string_view key_param,
                                 std::string_view org_id) {
  auto developer = LoadOwnDeveloper(developer_id, org_id, 404, kCouldNotRetrieveDeveloper);
  if (!developer) return std::unexpected(developer.error());
  // Without a comma, find gives npos and the whole parameter is the key. "k1,k2" gives "k1", and
  // ",k2" gives an empty key.
  const std::string key(key_param.substr(0, key_param.find(',')));
  // Removal doubles as the ownership check: false means the developer does not hold the key. It
  // alters only the loaded copy, which is stored after the key has been destroyed.
  if (!portal::RemoveKey(*developer, key)) return Refuse(404, std::string(kNoAccessRecord));
  if (!DestroyDeveloperKey(key, org_id)) return Refuse(500, std::string(kFailureDeletingKey));
  if (!portal::PortalDBHandler{}.Update(*developer)) {
    return Refuse(500, std::string(kFailureSavingDeveloper));
  }
  return {};
}

AdminResult<QuotaReset> ResetDeveloperKeyQuota(std::string_view developer_id,
                                               std::string_view key_id, std::string_view org_id) {
  auto developer = LoadOwnDeveloper(developer_id, org_id, 404, kCouldNotRetrieveDeveloper);
  if (!developer) return std::unexpected(developer.error());
  if (!developer->Keys.contains(std::string(key_id))) {
    return Refuse(404, std::string(kNoAccessRecord));
  }
  DeveloperKeysLog().Warning("Resetting the quota of a developer key");
  const keys::KeyOptions options{
      .KeyID = std::string(key_id), .OrgID = std::string(org_id), .HashKeys = HashKeys()};
  QuotaReset reset;
  // Two separate reads, so that changes to the written copy do not show in the one kept as the
  // state before.
  if (!reset.before.GetDetail(options) || !reset.written.GetDetail(options)) {
    return Refuse(500, "Couldn't find developer Key");
  }
  reset.written.KeyId = std::string(key_id);
  // A key with a basic-auth user is written back as a user name, so the flag is taken from the
  // data just read.
  const bool user_name = !reset.written.Data.BasicAuthData.User.empty();
  if (!reset.written.Update("", HashKeys(), true, user_name)) {
    return Refuse(500, std::string(kFailureSavingDeveloper));
  }
  EmitKeyEvent({.key = std::string(key_id),
                .orgID = developer->OrgId,
                .eventType = "update",
                .suppressResetKey = "1"});
  return reset;
}

AdminResult<> RevokeDeveloperClientTokens(std::string_view developer_id, std::string_view api_id,
                                          std::string_view app_id, std::string_view org_id) {
  keys::OAuthClient client;
  if (!keys::GetApp(client, api_id, app_id)) return Refuse(404, "Could not retrieve app detail");
  auto developer = LoadOwnDeveloper(developer_id, org_id, 404, kCouldNotRetrieveDeveloper);
  if (!developer) return std::unexpected(developer.error());
  if (!keys::IsOwnedByDev(client, *developer)) {
    return Refuse(403, "Object not owned by the specified developer, write is forbidden");
  }
  // The tokens are fetched before they are revoked because the event below has to list them.
  auto tokens = keys::GetTokens(api_id, app_id);
  if (!tokens) return Refuse(404, "Error getting oauth client tokens");
  if (!keys::RevokeAllTokens(client, org_id)) return Refuse(404, "Could not revoke all the tokens");
  services::Emitter().Emit(gatewaylink::kRevokeAllTokensEvent,
                           gatewaylink::RevokeAllTokenArgs{.orgID = std::string(org_id),
                                                           .apiID = std::string(api_id),
                                                           .clientId = std::string(app_id),
                                                           .clientSecret = client.ClientSecret,
                                                           .tokens = std::move(*tokens)});
  return {};
}

}  // namespace orv::dashboard::portalkeys
