#pragma once
// The session steps of the user handlers, on the process-wide session store.
#include <string_view>

#include "dashboard/users/user.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::users::api {

// The session under a token.
Result<web::UserSession> GetSession(std::string_view token);
// The never-expiring session under the user's access key, holding a copy of the user.
Status CreateAPISession(const User& user);
// Ends one session (an empty token or one without a session is an error).
Status DeleteSession(std::string_view token);
// Ends the API session under the user's access key; no key or no session left is no error.
Status EndAPISession(const User& user);
// Rewrites every live dashboard session of the user with this copy of the user.
Status UpdateDashboardSessions(const User& user);
// Ends every dashboard session of the user (none is no error).
Status FlushDashboardSessions(const User& user);
// Ends every dashboard session of the user except the one under `keep_token`.
Status EndOtherDashboardSessions(const User& user, std::string_view keep_token);

}  // namespace orv::dashboard::users::api
