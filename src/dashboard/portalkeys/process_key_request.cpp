/*
 * Checks a key request, makes its credentials and has the developer told. The portal, developer
 * and policy checks, and for OAuth the redirect addresses, come before the generating calls, so a
 * refusal there makes no credentials. A successful call fills exactly one of the result's two
 * members, which MarshalJSON then writes out.
 */
#include "dashboard/portalkeys/process_key_request.hpp"

#include "config/global.hpp"
#include "dashboard/keys/redirect_uris.hpp"
#include "dashboard/portalkeys/key_request_helper.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::portalkeys {
namespace {

auto ProcessLog() { return orv::log::Get().WithField("prefix", "portal-admin"); }

}  // namespace

std::string ProcessedKeyRequest::MarshalJSON() const {
  // A client wins over an approval. With neither set, the output is an approval whose fields are
  // both empty.
  if (client) return record::ToJson(*client);
  return record::ToJson(approval.value_or(KeyRequestApproval{}));
}

AdminResult<ProcessedKeyRequest> processKeyRequest(KeyRequest& request, std::string_view org_id) {
  const KeyRequestHelper helper;
  if (!helper.GetPortalIfExists(org_id)) return Refuse(500, std::string(kPortalNotConfigured));
  auto [developer, found] = helper.GetDeveloperIfExists(org_id, request.ByUser);
  if (!found) return Refuse(500, "User profile not found");
  for (const auto& policy_id : request.ApplyPolicies) {
    auto policy = helper.GetPolicyIfExists(policy_id);
    // A policy of another organisation gets the same answer as a missing one, so the reply does
    // not reveal that it exists.
    if (!policy || policy->OrgID != org_id) return Refuse(500, "Policy does not exist:");
  }

  ProcessedKeyRequest result;
  if (request.OauthInfo) {
    // The client would be refused for its addresses: said as such, before anything is made.
    if (auto uris = keys::RedirectUrisForGateway(request.OauthInfo->RedirectURI,
                                                 config::BorrowGlobal().OauthRedirectUriSeparator);
        !uris) {
      return Refuse(400, uris.error().message);
    }
    auto client = helper.GenerateAndSaveOAuthClient(request);
    if (!client) {
      ProcessLog().WithError(client.error().message).Error("Failure generating oauth-client");
      return Refuse(500, "Failure generating oauth-client, please contact your administrator");
    }
    // Has to precede the move below, which empties the client.
    helper.NotifyPartiesAboutOauthClient(*client, developer, request);
    result.client = std::move(*client);
    return result;
  }
  auto key = helper.GenerateAndSaveToken(request);
  if (!key) {
    ProcessLog().WithError(key.error().message).Error("Failure generating token");
    return Refuse(500, "Failure generating token, please contact your administrator");
  }
  helper.NotifyParties(*key, developer, request);
  // An empty name marks a key that is not basic-auth; the reply then carries the key id and no
  // password.
  const std::string user_name = helper.GetBAUSername(*key, developer.OrgId);
  result.approval =
      user_name.empty()
          ? KeyRequestApproval{.RawKey = key->KeyId}
          : KeyRequestApproval{.RawKey = user_name, .Password = key->Data.BasicAuthData.Password};
  return result;
}

}  // namespace orv::dashboard::portalkeys
