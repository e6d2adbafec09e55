/*
 * Creates the shared portal counter on first call, so a counter linked to it can take its address.
 */
#include "dashboard/services/portal_generation.hpp"

#include <string>

namespace orv::dashboard::services {

GenerationCounter& PortalGeneration() {
  static GenerationCounter counter(std::string(kPortalGenerationKey), "portal",
                                   "the portal generation");
  return counter;
}

}  // namespace orv::dashboard::services
