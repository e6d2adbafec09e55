/*
 * Carries a key request from approval to credentials, storage and announcement. The
 * GenerateAndSave methods approve the request, have it make its key or OAuth client and then write
 * it back; the Notify methods are a separate step for the caller, who needs the credentials the
 * first step returned. Notifying queues an e-mail and then goes through EmitDecision, which
 * rejections use as well. The look-ups turn a failed read into an empty result or false, while
 * generation and saving report errors. Nothing is kept between calls: state lives in the database,
 * the gateway and the request passed by reference.
 */
#include "dashboard/portalkeys/key_request_helper.hpp"

#include "dashboard/gatewaylink/outbox.hpp"
#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portalkeys/portal_emails.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/users/notices.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::portalkeys {
namespace {

auto HelperLog() { return orv::log::Get().WithField("prefix", "portal"); }

void EmitDecision(const portal::PortalDeveloper& developer, const KeyRequest& request,
                  std::string type, std::string message) {
  services::Emitter().Emit(kKeyRequestEvent, KeyRequest(request), std::move(type));
  users::NotifyUI("info", std::move(message) + developer.Email, developer.OrgId);
}

}  // namespace

std::optional<portal::PortalModelPortalConfig> KeyRequestHelper::GetPortalIfExists(
    std::string_view org_id) const {
  portal::PortalModelPortalConfig config;
  if (auto st =
          portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", std::string(org_id)}}, config);
      !st) {
    HelperLog().Debug("Error retrieving catalogue: " + st.error().message);
    return std::nullopt;
  }
  return config;
}

std::pair<portal::PortalDeveloper, bool> KeyRequestHelper::GetDeveloperIfExists(
    std::string_view org_id, std::string_view dev_id) const {
  portal::PortalDeveloper developer;
  auto id = record::ObjectId::FromHex(dev_id);
  // A malformed id never reaches the database; it becomes an invalid-argument failure and takes
  // the same path as a developer who was not found.
  Status st = id ? portal::PortalDBHandler{}.GetOneBySearchParam(
                       {{"org_id", std::string(org_id)}, {"_id", *id}}, developer)
                 : Fail(std::string(portal::kInvalidObjectId), ErrorKind::kInvalidArgument);
  if (!st) {
    HelperLog().Debug("Error retrieving developer: " + st.error().message);
    // The record returned here is a fresh one, so callers have to test the bool before relying on
    // its fields.
    return {portal::PortalDeveloper::New(), false};
  }
  return {std::move(developer), true};
}

Status KeyRequestHelper::IsPolicyValid(const keys::Policy& policy) const {
  if (policy.AccessRights.empty()) {
    return Fail("This policy is not valid: No access rights set", ErrorKind::kInvalidArgument);
  }
  return Ok();
}

Result<std::string> KeyRequestHelper::GetAPIIDFromAccessRights(const keys::Policy& policy) const {
  // Without this check the next line would dereference the end iterator of an empty map. For a
  // policy with several APIs just the one at begin() is reported.
  if (policy.AccessRights.empty()) return Fail("Access rights is empty!");
  return policy.AccessRights.begin()->second.APIID;
}

Result<keys::KeyData> KeyRequestHelper::GenerateAndSaveToken(KeyRequest& request) const {
  // Approval is set in memory first, so that the later Update writes it together with whatever
  // Generate changed in the request. When generation fails the function returns before Update, and
  // the stored request stays unapproved.
  request.Approve();
  auto key = request.Generate();
  if (!key) {
    HelperLog().Error("Generation error: " + key.error().message);
    return Fail(key.error().message, key.error().kind);
  }
  // A request without an id has no stored record to update; its key is returned and nothing is
  // written.
  if (!request.Id.Valid()) return key;
  // Saves more than the flag: a request that named just for_plan is stored with apply_policies
  // filled in by Generate.
  if (auto st = portal::PortalDBHandler{}.Update(request); !st) {
    HelperLog().Error("Update error: " + st.error().message);
    return Fail(std::string(kFailedToSaveKeyRequest));
  }
  return key;
}

// Same order as GenerateAndSaveToken: approve, generate, then update if there is an id.
Result<keys::OAuthClient> KeyRequestHelper::GenerateAndSaveOAuthClient(KeyRequest& request) const {
  request.Approve();
  auto client = request.GenerateOauthClient();
  if (!client) {
    HelperLog().Error("Generation error: " + client.error().message);
    // Unlike the token path, the caller gets a fixed text without the original message or kind;
    // the cause is in the log line above.
    return Fail("unable to generate oauth client");
  }
  if (!request.Id.Valid()) return client;
  if (auto st = portal::PortalDBHandler{}.Update(request); !st) {
    HelperLog().Error("Update error: " + st.error().message);
    return Fail(std::string(kFailedToSaveKeyRequest));
  }
  return client;
}

std::string KeyRequestHelper::GetBAUSername(const keys::KeyData& key,
                                            std::string_view org_id) const {
  if (key.Data.BasicAuthData.Password.empty()) return {};
  // With organisation "o1", key id "o1bob" gives "bob". A key id such as "bob" lacks the prefix,
  // so the name comes from the session instead.
  if (std::string_view(key.KeyId).starts_with(org_id)) return key.KeyId.substr(org_id.size());
  return key.Data.BasicAuthData.User;
}

void KeyRequestHelper::NotifyParties(const keys::KeyData& key,
                                     const portal::PortalDeveloper& developer,
                                     const KeyRequest& request) const {
  // An empty name selects the ordinary key e-mail, a non-empty one the basic-auth e-mail with user
  // name and password.
  const std::string user_name = GetBAUSername(key, developer.OrgId);
  if (!user_name.empty()) {
    gatewaylink::MailOutbox().Submit(
        [developer, password = key.Data.BasicAuthData.Password, user_name] {
          NotifyUserByEmailOfKeyRequestSuccessBasicAuth(developer, password, user_name);
        });
  } else {
    gatewaylink::MailOutbox().Submit(
        [developer, key_id = key.KeyId, hmac = key.Data.HmacSecret, request] {
          NotifyUserByEmailOfKeyRequestSuccess(developer, key_id, hmac, &request);
        });
  }
  EmitKeyRequestApproved(developer, request);
}

void KeyRequestHelper::NotifyPartiesAboutOauthClient(const keys::OAuthClient& client,
                                                     const portal::PortalDeveloper& developer,
                                                     const KeyRequest& request) const {
  gatewaylink::MailOutbox().Submit([client, developer, request] {
    NotifyUserByEmailOfOauthKeyRequestSuccess(client, developer, &request);
  });
  EmitKeyRequestApproved(developer, request);
}

void KeyRequestHelper::EmitKeyRequestApproved(const portal::PortalDeveloper& developer,
                                              const KeyRequest& request) const {
  EmitDecision(developer, request, "approved", "Key approved: ");
}

void KeyRequestHelper::EmitKeyRequestRejected(const portal::PortalDeveloper& developer,
                                              const KeyRequest& request) const {
  EmitDecision(developer, request, "rejected", "Key request rejected: ");
}

bool KeyRequestHelper::KeyForPolicyAlreadyExistsForUser(
    std::string_view policy_id, const portal::PortalDeveloper& developer) const {
  // The presence of the policy id as a map key decides; the key id stored under it is not looked
  // at.
  return developer.Subscriptions.contains(std::string(policy_id));
}

bool KeyRequestHelper::KeyForPolicyAlreadyRequestedForUser(const portal::PortalDeveloper& developer,
                                                           std::string_view policy_id) const {
  KeyRequest found;
  // The four conditions must hold together. An approved request, another developer's, or one filed
  // under a different organisation does not count. Id.Hex() is needed because by_user holds the id
  // as text.
  auto st = portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", developer.OrgId},
                                                           {"by_user", developer.Id.Hex()},
                                                           {"for_plan", std::string(policy_id)},
                                                           {"approved", false}},
                                                          found);
  // Any failed look-up, whether nothing matched or the read went wrong, is answered with false.
  if (!st) {
    (void)services::StoreFailure(st.error());
    return false;
  }
  return true;
}

std::vector<APIDescription> PoliciesToCatalogues(const ApiCatalogue& catalogue,
                                                 const std::vector<std::string>& policy_ids) {
  std::vector<APIDescription> entries;
  for (const auto& id : policy_ids) {
    // Yields an entry for a policy the catalogue does not list too, so only ids without any policy
    // are skipped.
    auto entry = catalogue.APIDescriptionByPolicy(id);
    if (!entry) continue;
    auto auth = GetAuthMethodFromCatalogueEntries(id);
    // The auth type is looked up afresh and replaces the one in the entry. If that fails the entry
    // is kept with an empty type.
    entry->AuthType = auth ? *auth : "";
    entries.push_back(std::move(*entry));
  }
  return entries;
}

bool IsKeyApprovalRequiredForMultiSelection(bool portal_requires_approval,
                                            const ApiCatalogue& catalogue,
                                            const std::vector<std::string>& policy_ids) {
  // One entry that needs approval decides for the whole selection, so the order of ids does not
  // change the answer. With the portal flag on, an entry overriding it without approval passes,
  // but a second one that does not override returns true. An empty selection returns false.
  for (const auto& id : policy_ids) {
    auto entry = catalogue.APIDescriptionByPolicy(id);
    if (!entry) return true;
    const bool required =
        entry->Config.Override ? entry->Config.RequireKeyApproval : portal_requires_approval;
    if (required) return true;
  }
  return false;
}

Result<std::string> GetHMACSecretForNewKey(std::string_view key_id) {
  // The key is asked for by id alone, with no API id. Any unsuccessful answer is reduced to one
  // fixed message.
  auto detail = keys::Orv().GetKeyDetail({.KeyID = std::string(key_id)});
  if (!detail.ok()) return Fail("Failed to get key data");
  return detail.value.HmacSecret;
}

}  // namespace orv::dashboard::portalkeys
