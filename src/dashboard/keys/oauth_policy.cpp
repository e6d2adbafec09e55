/*
 * Finds a policy by id and refuses it unless it belongs to the given organisation.
 */
#include "dashboard/keys/oauth_policy.hpp"

#include <fmt/format.h>

namespace orv::dashboard::keys {

Result<Policy> FindOrgPolicy(std::string_view policy_id, std::string_view org_id) {
  Policy policy;
  if (auto found = policy.GetByID(policy_id); !found) return std::unexpected(found.error());
  // Compared here because GetByID skips its own check for an empty org_id; here an empty one
  // matches only a policy without organisation.
  if (policy.OrgID != org_id) {
    return Fail(fmt::format("can't find policy with given ID: {}", policy_id),
                ErrorKind::kNotFound);
  }
  return policy;
}

}  // namespace orv::dashboard::keys
