#pragma once
// The time of a user's last successful dashboard sign-in.
#include "dashboard/users/user.hpp"

namespace orv::dashboard::access {

// Sets the stored user's last_login_date to now, on a background task; the caller does not
// wait. A user that was never stored (a single-sign-on user made for the occasion) has no
// record to update.
void RecordUserLastLogin(const users::User& user);

// Waits until every recording started so far has finished (for tests and shutdown).
void WaitForLastLoginRecords();

}  // namespace orv::dashboard::access
