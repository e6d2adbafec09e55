#pragma once
// The analytics endpoints' look-ups of API definitions, installed at start.

namespace orv::dashboard::startup {

// API names by API id and the APIs a user may see, from the stored definitions. The portal
// session look-up stays unset until the portal's session cookies are built.
void InstallAnalyticsLookups();

}  // namespace orv::dashboard::startup
