#pragma once
// The policy an OAuth client names, looked up within one organisation.
#include <string_view>

#include "dashboard/keys/policy.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::keys {

// The stored policy with this id (24 hex digits) whose organisation is exactly `org_id`. An id
// of any other form, or a policy of another organisation, is not found.
Result<Policy> FindOrgPolicy(std::string_view policy_id, std::string_view org_id);

}  // namespace orv::dashboard::keys
