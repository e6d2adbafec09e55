#pragma once
// The steps of the key-request workflow that the portal pages and the portal admin API share:
// look-ups of a policy, the portal configuration and a developer; credentials made and the
// approved request stored; the developer told by e-mail and the rest of the server by the
// "key_request_event" and a web-client notice; whether a developer already holds or asked for
// a policy. Stateless.
//
//   KeyRequestHelper helper;
//   auto key = helper.GenerateAndSaveToken(request);
//   if (key) helper.NotifyParties(*key, developer, request);
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dashboard/keys/key_data.hpp"
#include "dashboard/keys/key_request_helper.hpp"
#include "dashboard/keys/oauth_client_record.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::portalkeys {

inline constexpr std::string_view kKeyRequestEvent = "key_request_event";
inline constexpr std::string_view kFailedToSaveKeyRequest = "Failed to save key request update";

struct KeyRequestHelper : keys::KeyRequestHelper {
  // The organisation's portal configuration; none when it cannot be read (logged at debug).
  std::optional<portal::PortalModelPortalConfig> GetPortalIfExists(std::string_view org_id) const;
  // The developer of the organisation with that id, and whether it was found (an empty new
  // record when not).
  std::pair<portal::PortalDeveloper, bool> GetDeveloperIfExists(std::string_view org_id,
                                                                std::string_view dev_id) const;
  // "This policy is not valid: No access rights set" for a policy without access rights.
  Status IsPolicyValid(const keys::Policy& policy) const;
  // The api id of the first access right; "Access rights is empty!" without one.
  Result<std::string> GetAPIIDFromAccessRights(const keys::Policy& policy) const;

  // Approves, generates the key and stores the request (when it has an id).
  Result<keys::KeyData> GenerateAndSaveToken(KeyRequest& request) const;
  // Approves, creates the OAuth client and stores the request (when it has an id).
  Result<keys::OAuthClient> GenerateAndSaveOAuthClient(KeyRequest& request) const;

  // The basic-auth user name of a key: empty without a basic-auth password; the key id without
  // the organisation prefix when it has one; else the session's user.
  std::string GetBAUSername(const keys::KeyData& key, std::string_view org_id) const;

  // The key (or credentials) e-mail on the mail outbox, then the "approved" event and notice.
  void NotifyParties(const keys::KeyData& key, const portal::PortalDeveloper& developer,
                     const KeyRequest& request) const;
  void NotifyPartiesAboutOauthClient(const keys::OAuthClient& client,
                                     const portal::PortalDeveloper& developer,
                                     const KeyRequest& request) const;
  void EmitKeyRequestApproved(const portal::PortalDeveloper& developer,
                              const KeyRequest& request) const;
  void EmitKeyRequestRejected(const portal::PortalDeveloper& developer,
                              const KeyRequest& request) const;

  bool KeyForPolicyAlreadyExistsForUser(std::string_view policy_id,
                                        const portal::PortalDeveloper& developer) const;
  // An unapproved request of the developer naming the policy as its for_plan.
  bool KeyForPolicyAlreadyRequestedForUser(const portal::PortalDeveloper& developer,
                                           std::string_view policy_id) const;
};

// The catalogue entries of the policies, in order, each with its policy's auth type; ids with
// neither an entry nor a policy of the organisation are left out.
std::vector<APIDescription> PoliciesToCatalogues(const ApiCatalogue& catalogue,
                                                 const std::vector<std::string>& policy_ids);

// Whether any selected entry needs approval: its own setting when its config overrides the
// portal's, else the portal-wide flag. An id with neither an entry nor a policy needs
// approval: nothing says it may go without.
bool IsKeyApprovalRequiredForMultiSelection(bool portal_requires_approval,
                                            const ApiCatalogue& catalogue,
                                            const std::vector<std::string>& policy_ids);

// The HMAC secret the gateway made for a new key (empty when it has none); "Failed to get key
// data" when the key cannot be read.
Result<std::string> GetHMACSecretForNewKey(std::string_view key_id);

}  // namespace orv::dashboard::portalkeys
