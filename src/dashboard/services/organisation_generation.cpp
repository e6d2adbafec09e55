/*
 * Builds the process-wide organisation counter on the first call, which C++ makes thread-safe, and
 * returns that same object afterwards.
 */
#include "dashboard/services/organisation_generation.hpp"

#include <string>

namespace orv::dashboard::services {

GenerationCounter& OrganisationGeneration() {
  static GenerationCounter counter(std::string(kOrganisationGenerationKey), "organisations",
                                   "the organisation generation");
  return counter;
}

}  // namespace orv::dashboard::services
