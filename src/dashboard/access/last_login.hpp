#pragma once
// The time of a user's last successful dashboard sign-in, and of a developer's on a portal.
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/user.hpp"

namespace orv::dashboard::access {

// Sets the stored user's last_login_date to now, on a background task; the caller does not
// wait. A user that was never stored (a single-sign-on user made for the occasion) has no
// record to update.
void RecordUserLastLogin(const users::User& user);

// The same for a portal developer's sign-in: last_login_date of the stored developer.
void RecordDeveloperLastLogin(const portal::PortalDeveloper& developer);

// Waits until every recording started so far has finished (for tests and shutdown).
void WaitForLastLoginRecords();

}  // namespace orv::dashboard::access
