#pragma once
// The generation of the stored organisations ("orv_organisations"): raised by every server
// process after each write that replaces or removes a stored organisation (update, delete),
// failed writes included (a write reported failed may still have been stored); read by
// whoever keeps something read from an organisation (the single sign-on nonce's check). An
// added organisation raises nothing: what is kept was read from a stored one, and a look-up
// that found none keeps nothing. The developer count, moved in place on its own, raises
// nothing either: nothing kept reads it.
#include <string_view>

#include "dashboard/services/generation_counter.hpp"

namespace orv::dashboard::services {

// The Redis key (under the session connection's prefix).
inline constexpr std::string_view kOrganisationGenerationKey = "organisations-generation";

GenerationCounter& OrganisationGeneration();

}  // namespace orv::dashboard::services
