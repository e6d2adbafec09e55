#pragma once
// The generation of what the portal's pages derive from stored documents and keep between
// requests: every organisation's portal content (catalogue, configuration, menus, pages, style
// sheets, documentation), the policies the catalogue entries offer and the API definitions
// those policies grant. Raised after every write of portal content, and by every raise of the
// policy and API generations; read by whoever keeps a derived view (the portal's pages).
// Developers and key requests are not portal content here: pages read them for every request.
#include <string_view>

#include "dashboard/services/generation_counter.hpp"

namespace orv::dashboard::services {

// The Redis key (under the session connection's prefix).
inline constexpr std::string_view kPortalGenerationKey = "portal-generation";

GenerationCounter& PortalGeneration();

}  // namespace orv::dashboard::services
