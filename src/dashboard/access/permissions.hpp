#pragma once
// The permission table of the management API: which permission group decides a request path,
// and whether a user's rights allow the request.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "dashboard/users/user.hpp"

namespace orv::dashboard::access {

using config::ObjectGroup;
using config::PermissionLevel;
using config::UserPermissionObject;

// The answer (403) to a request the caller's rights do not allow.
inline constexpr std::string_view kNoPermission =
    "Not authorised - You do not have permission, please contact your administrator";

// Compiles the table (once; later calls do nothing). Start-up calls it before serving so that
// a broken pattern ends the process there rather than on the first request.
void CompileMatchGroups();

// The group of the first table row whose pattern matches somewhere in `path`, or none when no
// row matches (such paths are left to the administrator rule).
std::optional<std::string_view> PermissionGroupFor(std::string_view path);

// Whether a user with `rights` may send `method` to `path` (the URL path, no query).
// `user_id` is the user's id in hex; a user holding only "read" on "users" may still reset
// the password of that id.
bool IsPermitted(std::string_view method, std::string_view path, const UserPermissionObject& rights,
                 std::string_view user_id);
// The same with the id itself: its hex form is made only when the rule above needs it.
bool IsPermitted(std::string_view method, std::string_view path, const UserPermissionObject& rights,
                 const record::ObjectId& user_id);

// The administrator rule on its own: "IsAdmin" at level "admin".
bool HoldsAdminRight(const UserPermissionObject& rights);

// Whether the user may set other users' passwords: "ResetPassword" at level "admin", or no
// organisation, or an administrator while security.allow_admin_reset_password is on.
bool CanResetPassword(const users::User& user);

}  // namespace orv::dashboard::access
