/*
 * Resolves which policies a session names, a non-empty list winning over the single id, and
 * replaces both at once.
 */
#include "gatewaylib/user/session_state.hpp"

#include <utility>

namespace orv::gatewaylib::user {

std::vector<std::string> SessionState::PolicyIDs() const {
  if (!ApplyPolicies.empty()) return ApplyPolicies;
  if (!ApplyPolicyID.empty()) return {ApplyPolicyID};
  return {};
}

void SessionState::SetPolicies(std::vector<std::string> ids) {
  ApplyPolicies = record::NullableList<std::string>(std::move(ids));
  // Otherwise, after an empty list is set, PolicyIDs would fall back to the old single id.
  ApplyPolicyID.clear();
}

}  // namespace orv::gatewaylib::user

ORV_JSON_CODEC_HERE(orv::gatewaylib::user::SessionState)
