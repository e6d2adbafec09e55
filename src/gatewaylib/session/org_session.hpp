#pragma once
// An organisation's own session (its quotas and analytics data lifetime) and the data lifetime
// the analytics records of its APIs are kept for, cached 600 s per organisation.
#include <cstdint>
#include <optional>
#include <string>

#include "gatewaylib/session/session_manager.hpp"

namespace orv::gatewaylib::session {

// The session stored for the organisation in `org_keys` (the "orgkey." store), its key hash
// set to the organisation's. With enforce_org_data_age its data_expires is cached.
std::optional<user::SessionState> OrgSession(SessionManager& org_keys, const std::string& org_id);

// Caches the organisation's data lifetime (seconds) for 600 s.
void SetOrgExpiry(const std::string& org_id, std::int64_t seconds);

// The organisation's data lifetime: cached, else its session's data_expires (enforce_org_data_age
// on), else 604800 (7 days). Concurrent calls for one organisation read the store once.
std::int64_t OrgSessionExpiry(SessionManager& org_keys, const std::string& org_id);

inline constexpr std::int64_t kDefaultOrgDataLifetime = 604800;

}  // namespace orv::gatewaylib::session
