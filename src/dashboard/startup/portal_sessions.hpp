#pragma once
// The portal's session cookie store as the configuration sets it at start.
#include "config/config.hpp"
#include "dashboard/portal/cookie_store.hpp"

namespace orv::dashboard::startup {

// Signed with portal_session_secret (none when it is missing or too short: then no portal
// session is read or written, which the start logs), HTTP-only, Secure with
// host_config.secure_cookies, kept for portal_session_lifetime seconds when that is above 0.
portal::CookieStore::Options PortalCookieOptions(const config::Config& conf);

void InstallPortalCookieStore(const config::Config& conf);

}  // namespace orv::dashboard::startup
