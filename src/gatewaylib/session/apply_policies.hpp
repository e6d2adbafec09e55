#pragma once
// Merges the policies a session names into it: access rights per API (versions, URL rules,
// GraphQL restrictions), rate limits, quotas, query depth, flags, tags and metadata. A
// policy governs every aspect of its keys, only some (partitions), or carries its limits per
// API (per_api). -1 means unlimited for rate, quota_max and max_query_depth and wins.
#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::session {

// `api` is the API the session is used for (null for the key API): a policy of another
// organisation is refused only then. Errors: "policy not found: \"<id>\"", "attempting to
// apply policy from different organisation to key, skipping", "cannot apply policy <id> which
// has per_api and any of partitions set", "cannot apply multiple policies when some have
// per_api set and some are partitioned". A failed merge leaves the session's tags and access
// rights as they were.
Status ApplyPolicies(user::SessionState& session, const PolicyMap& policies,
                     const apidef::APIDefinition* api);

}  // namespace orv::gatewaylib::session
