/*
 * Makes the single portal catalogue counter when first asked for, so initialisation order between
 * source files doesn't matter.
 */
#include "dashboard/services/portal_catalogue_generation.hpp"

#include <string>

namespace orv::dashboard::services {

GenerationCounter& PortalCatalogueGeneration() {
  static GenerationCounter counter(std::string(kPortalCatalogueGenerationKey), "portal",
                                   "the portal catalogue generation");
  return counter;
}

}  // namespace orv::dashboard::services
