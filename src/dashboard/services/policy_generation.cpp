#include "dashboard/services/policy_generation.hpp"

#include <string>

namespace orv::dashboard::services {

GenerationCounter& PolicyGeneration() {
  static GenerationCounter counter(std::string(kPolicyGenerationKey), "policies",
                                   "the policy generation");
  return counter;
}

}  // namespace orv::dashboard::services
