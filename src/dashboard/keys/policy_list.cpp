/*
 * Narrows lists of policies by user, API or authentication type. Each factory builds a predicate
 * that owns its criteria, so it can outlive the caller's arguments, and FilterPoliciesWith keeps
 * the policies that pass all the predicates it is given.
 */
#include "dashboard/keys/policy_list.hpp"

#include <algorithm>

namespace orv::dashboard::keys {

std::vector<Policy> PolicyList::Filter(const users::User& user) const {
  std::vector<Policy> owned;
  for (const auto& policy : List) {
    if (policy.IsOwnedBy(user)) owned.push_back(policy);
  }
  return owned;
}

std::vector<Policy> FilterPoliciesWith(std::vector<Policy> list,
                                       const std::vector<policyFilter>& filters) {
  if (filters.empty()) return list;
  std::vector<Policy> kept;
  for (auto& policy : list) {
    // Stops at the first filter that refuses, so putting PoliciesByApiId, which needs no store
    // lookup, first saves queries.
    if (std::all_of(filters.begin(), filters.end(), [&](const auto& f) { return f(policy); }))
      kept.push_back(std::move(policy));
  }
  return kept;
}

policyFilter PoliciesByUser(users::User user) {
  return [user = std::move(user)](const Policy& policy) {
    return static_cast<bool>(policy.IsOwnedBy(user));
  };
}

policyFilter PoliciesByApiId(std::vector<std::string> api_ids) {
  return [ids = std::move(api_ids)](const Policy& policy) {
    // With no ids given, or a policy without access rights, nothing matches and the policy is
    // dropped.
    return std::any_of(policy.AccessRights.begin(), policy.AccessRights.end(),
                       [&](const auto& right) {
                         return std::find(ids.begin(), ids.end(), right.first) != ids.end();
                       });
  };
}

policyFilter PoliciesByAuthType(std::vector<std::string> auth_types) {
  return [types = std::move(auth_types)](const Policy& policy) {
    // GetAuthType looks up the policy's APIs again on each call.
    return std::find(types.begin(), types.end(), policy.GetAuthType()) != types.end();
  };
}

}  // namespace orv::dashboard::keys
