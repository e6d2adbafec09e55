#pragma once
// GET and POST /password_reset: a dashboard user who has forgotten the password asks for a
// link by e-mail, and the link opens the form that sets a new one.
//
// The request form answers the same whether or not the address is known, and never lists
// organisations: every active account with the address gets its own link, bound to that
// account. Setting a password spends the token and ends the account's dashboard sessions.
#include "dashboard/web/context.hpp"

namespace orv::dashboard::pages {

using web::Context;

// The internal event that carries (users::User, std::string token) to the mail listener.
inline constexpr std::string_view kPasswordResetEvent = "password_reset_event";

void PasswordResetHandler(Context& ctx);

}  // namespace orv::dashboard::pages
