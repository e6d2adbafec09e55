#pragma once
// What the portal admin API does to a developer's keys and OAuth clients in the gateways,
// keeping the developer record in step: a key's policies replaced, a key revoked, a key's
// quota reset, every token of a client revoked, every key destroyed before the developer goes.
// Each acts only on the developer of the caller's organisation and on that developer's own
// keys and clients.
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/keys/key_data.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/admin_failure.hpp"

namespace orv::dashboard::portalkeys {

inline constexpr std::string_view kNoAccessRecord =
    "This user does not have an access record for this API";
inline constexpr std::string_view kFailureDeletingKey =
    "Failure deleting key, please contact your administrator";
inline constexpr std::string_view kCouldNotRetrieveDeveloper =
    "Could not retrieve developer object";

// Deletes the key in the gateways for the organisation (by hash when hash_keys is on, even while
// deletion by hash is off), once more as a basic-auth user name when refused. Logs a warning
// first; the key itself never reaches the log.
bool DestroyDeveloperKey(std::string_view key_id, std::string_view org_id);

// Destroys every key of the developer; the first key refused twice ends it (keys destroyed
// before stay destroyed).
bool DestroyDeveloperKeys(const portal::PortalDeveloper& developer, std::string_view org_id);

// Replaces the policies of one of the developer's keys (:developerId, :keyId) with `policies`,
// each a stored policy of the organisation, and stores the developer.
AdminResult<> ChangeDeveloperKeyPolicies(std::string_view developer_id, std::string_view key_id,
                                         const std::vector<std::string>& policies,
                                         std::string_view org_id);

// Revokes the key named by `key_param` up to its first "," and stores the developer.
AdminResult<> RevokeDeveloperKey(std::string_view developer_id, std::string_view key_param,
                                 std::string_view org_id);

// The key before and as written back for the audit record of a quota reset.
struct QuotaReset {
  keys::KeyData before;
  keys::KeyData written;
};
// Writes the key back unchanged without a suppress-reset value, which makes the gateways reset
// its quota, then emits the key event with "1".
AdminResult<QuotaReset> ResetDeveloperKeyQuota(std::string_view developer_id,
                                               std::string_view key_id, std::string_view org_id);

// Revokes every token of the developer's client `app_id` on `api_id` and emits
// "revoke_all_tokens_event".
AdminResult<> RevokeDeveloperClientTokens(std::string_view developer_id, std::string_view api_id,
                                          std::string_view app_id, std::string_view org_id);

}  // namespace orv::dashboard::portalkeys
