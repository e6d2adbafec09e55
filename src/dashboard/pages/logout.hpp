#pragma once
// Sign-out from the dashboard.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::pages {

using web::Context;

// GET /logout: clears the session cookie, ends the session and, for a user of several
// organisations, answers the sign-in page fixed to the organisation being switched to.
void LogoutHandler(Context& ctx);

}  // namespace orv::dashboard::pages
