#pragma once
// Which sections of the web client a signed-in user may see, and the session of the browser
// that sent a request.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/user_session.hpp"

namespace orv::dashboard::access {

using web::UserSession;

using web::Context;

// The permission objects an administrator's allowance map lists, in this order.
inline constexpr std::array<std::string_view, 17> PermissionGroups = {
    "analytics", "users", "user_groups", "user_group",    "keys",   "oauth",
    "apis",      "hooks", "portal",      "websockets",    "system", "policies",
    "idm",       "log",   "IsAdmin",     "ResetPassword", "certs"};

// Permission object to "may see". An administrator gets every name of PermissionGroups (false
// where the rights say "deny"; "ResetPassword" only when the user may reset others' passwords);
// anyone else gets true for each object held at "read", "write" or "admin" and nothing else. A
// member of a group that no longer exists gets the empty map.
std::map<std::string, bool> CreateViewAllowance(const users::User& user);

// The session named by the request's first non-empty "authorisation" cookie, also stored as
// ctx.Session; null when there is no such cookie or the store holds no such session. An error
// when the session store cannot be reached (see SessionStoreUnreachable).
Result<std::shared_ptr<const UserSession>> GetCurrentUser(Context& ctx);

}  // namespace orv::dashboard::access
