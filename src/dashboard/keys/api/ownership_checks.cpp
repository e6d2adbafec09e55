/*
 * Answers whether a user may act on the policy or developer a request names, by loading the stored
 * record and testing its ownership, and hands both checks to the access layer.
 */
#include "dashboard/keys/api/ownership_checks.hpp"

#include "dashboard/access/api_auth.hpp"
#include "dashboard/keys/developer_ownership.hpp"
#include "dashboard/keys/key_request_helper.hpp"
#include "dashboard/portal/developer.hpp"

namespace orv::dashboard::keys::api {
namespace {

// A policy that cannot be found still carries owned = Ok, so `found` has to be read before
// `owned`.
access::OwnershipVerdict CheckPolicy(const users::User& user, std::string_view policy_id) {
  auto policy = KeyRequestHelper{}.GetPolicyIfExists(policy_id);
  if (!policy) return {.found = false, .owned = Ok()};
  return {.found = true, .owned = policy->IsOwnedBy(user)};
}

access::OwnershipVerdict CheckDeveloper(const users::User& user, std::string_view developer_id) {
  portal::PortalDeveloper developer;
  if (!developer.GetById(developer_id)) return {.found = false, .owned = Ok()};
  return {.found = true, .owned = IsOwnedBy(developer, user)};
}

}  // namespace

void InstallOwnershipChecks() {
  access::SetOwnershipChecks({.policy = CheckPolicy, .developer = CheckDeveloper});
}

}  // namespace orv::dashboard::keys::api
