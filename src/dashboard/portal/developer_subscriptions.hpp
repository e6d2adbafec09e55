#pragma once
// A developer's two views of its keys kept in step: `keys` (key id -> its policies) and
// `subscriptions` (policy id -> the key ids under it, joined with ","), when a key's policies
// are replaced or a key is revoked. Both work on the record in memory; the caller stores it.
#include <string_view>
#include <vector>

#include "dashboard/portal/developer.hpp"

namespace orv::dashboard::portal {

// The key is listed under exactly `policies` afterwards: its own entries under other policies
// go (an entry left empty is removed), the other key ids of every entry stay in their order,
// and `keys[key]` becomes `policies`.
void SetKeyPolicies(PortalDeveloper& developer, std::string_view key,
                    const std::vector<std::string>& policies);

// Drops the key from every subscription entry (an entry left empty is removed) and from
// `keys`. False, with `subscriptions` cleaned all the same, when `keys` had no entry for it.
bool RemoveKey(PortalDeveloper& developer, std::string_view key);

}  // namespace orv::dashboard::portal
