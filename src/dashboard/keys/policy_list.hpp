#pragma once
// Lists of policies: the listing the portal's store access reads from "orv_policies", and the
// filters its policy search applies.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/keys/policy.hpp"
#include "dashboard/users/user.hpp"

namespace orv::dashboard::keys {

struct PolicyList {
  using Item = Policy;
  std::vector<Policy> List;

  std::string_view GetCollection() const { return kPoliciesCollection; }
  std::vector<Policy>& Items() { return List; }
  // The policies the user may see, in list order.
  std::vector<Policy> Filter(const users::User& user) const;
};

// Says whether a policy stays in a list.
using policyFilter = std::function<bool(const Policy&)>;

// The policies every filter accepts, in order; the list itself when there are no filters.
std::vector<Policy> FilterPoliciesWith(std::vector<Policy> list,
                                       const std::vector<policyFilter>& filters);
// Accepts the policies IsOwnedBy lets the user see.
policyFilter PoliciesByUser(users::User user);
// Accepts a policy whose access rights name one of the API ids (exact comparison).
policyFilter PoliciesByApiId(std::vector<std::string> api_ids);
// Accepts a policy whose GetAuthType is one of the labels (basic authentication is "ba").
policyFilter PoliciesByAuthType(std::vector<std::string> auth_types);

}  // namespace orv::dashboard::keys
