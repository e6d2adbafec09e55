/*
 * Walks the subscribed policies until the user may see one of them. Ids that no longer resolve are
 * skipped.
 */
#include "dashboard/keys/developer_ownership.hpp"

#include "config/global.hpp"
#include "dashboard/keys/key_request_helper.hpp"

namespace orv::dashboard::keys {

Status IsOwnedBy(const portal::PortalDeveloper& developer, const users::User& user) {
  if (!config::Global()->EnableOwnership || developer.Subscriptions.empty()) return Ok();
  bool any_found = false;
  for (const auto& [policy_id, key_ids] : developer.Subscriptions) {
    auto policy = KeyRequestHelper{}.GetPolicyIfExists(policy_id);
    if (!policy) continue;
    any_found = true;
    if (policy->IsOwnedBy(user)) return Ok();
  }
  // Refusal needs a policy that still exists: {gone} alone passes, {theirs, gone} is refused.
  if (!any_found) return Ok();
  return Fail(std::string(kNoSubscriptionPolicyAccess), ErrorKind::kPermissionDenied);
}

}  // namespace orv::dashboard::keys
