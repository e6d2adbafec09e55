/*
 * Builds the one policy counter on first use, linked to the portal counter, which is therefore
 * constructed earlier and destroyed later.
 */
#include "dashboard/services/policy_generation.hpp"

#include <string>

#include "dashboard/services/portal_generation.hpp"

namespace orv::dashboard::services {

GenerationCounter& PolicyGeneration() {
  static GenerationCounter counter(std::string(kPolicyGenerationKey), "policies",
                                   "the policy generation", &PortalGeneration());
  return counter;
}

}  // namespace orv::dashboard::services
