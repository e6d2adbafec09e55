/*
 * Gives the requested policies as a list, which is one empty string when neither ApplyPolicies nor
 * ForPlan is set.
 */
#include "dashboard/portal/key_request.hpp"

namespace orv::dashboard::portal {

std::vector<std::string> KeyRequestRecord::RequestedPolicies() const {
  if (ApplyPolicies.empty()) return {ForPlan};
  return ApplyPolicies;
}

}  // namespace orv::dashboard::portal
