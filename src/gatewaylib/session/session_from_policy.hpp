#pragma once
// A new key session made from one policy (the session an OAuth token gets when its client's
// policy, not key rules, decides it).
#include <string>

#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::session {

// "Policy not found" for an unknown id; with `enforce_org` a policy of another organisation
// gives "Key not authorized: no matching policy". Otherwise the session lists the policy and
// takes its organisation (the given one when enforced), rate (as its allowance too), per,
// throttling, query depth, quota, access rights, HMAC and signature switches, inactive flag and
// tags, and expires key_expires_in seconds from now when that is above 0.
Result<user::SessionState> GenerateSessionFromPolicy(const std::string& policy_id,
                                                     const std::string& org_id, bool enforce_org,
                                                     const PolicyMap& policies);

}  // namespace orv::gatewaylib::session
