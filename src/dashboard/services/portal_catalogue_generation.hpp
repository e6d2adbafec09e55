#pragma once
// The generation of what a portal page derives from an organisation's catalogue: the
// catalogue itself ("portal_catalogue"), the policies its entries offer and the API
// definitions those policies grant. Raised after every write of a catalogue, and by every
// raise of the policy and API generations; read by whoever keeps the derived view (the
// portal's page chain).
#include <string_view>

#include "dashboard/services/generation_counter.hpp"

namespace orv::dashboard::services {

// The Redis key (under the session connection's prefix).
inline constexpr std::string_view kPortalCatalogueGenerationKey = "portal-catalogue-generation";

GenerationCounter& PortalCatalogueGeneration();

}  // namespace orv::dashboard::services
