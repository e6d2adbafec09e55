#pragma once
// The generation of the identity broker's stored profiles: raised after every profile write
// (add, update, delete) by any server process, read before a sign-in route reads a profile, so
// that what the route keeps built for a profile is used only while no profile has changed.
#include <optional>
#include <string_view>

#include "dashboard/access/session_read_before.hpp"
#include "dashboard/services/generation_counter.hpp"
#include "dashboard/sso/api/kept_organisations.hpp"
#include "identitybroker/providerkinds/kept_providers.hpp"

namespace orv::dashboard::sso::api {

// The Redis key (under the session connection's prefix).
inline constexpr std::string_view kProfileGenerationKey = "oib-profiles-generation";

services::GenerationCounter& ProfileGeneration();

// The generation now as the kept providers compare it; none when it cannot be read (nothing
// kept may be used then).
std::optional<identitybroker::providers::KeptProviders::Generation> CurrentProfileGeneration();

// The same, read in one round trip with the session of the dashboard credential that the
// profile last kept under `id` names (the credential the sign-in's nested call will most likely
// carry) and the organisation generation (which that call's nonce check compares). The session
// is held in `held` and the organisation generation in `held_organisations` for that call. Read
// alone when nothing is kept for the id or the kept profile names no credential.
std::optional<identitybroker::providers::KeptProviders::Generation> ProfileGenerationWithSession(
    const identitybroker::providers::KeptProviders& kept, std::string_view id,
    access::SessionReadBefore& held, OrganisationGenerationReadBefore& held_organisations);

}  // namespace orv::dashboard::sso::api
