#pragma once
// The permission table of the management API: which permission group decides a route, and
// whether a user's rights allow a request it serves.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "dashboard/users/user.hpp"
#include "lib/record/object_id.hpp"
#include "platform/router/router.hpp"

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

// The request as the router serves it: the decision is made on the route that serves it, never
// on the path as spelt ("/api/apis/keys//", "/api/apis/keys/%2F" and "/api/apis/keys/" are one
// route, and a row's text in a parameter's value decides nothing).
struct ServedRoute {
  std::string_view method;
  // The serving route's pattern as registered, its routers' prefixes included
  // ("/api/users/:userId"); empty when no route serves the request.
  std::string_view pattern;
  // The value of the route's ":userId" segment, empty when it has none.
  std::string_view user_id;
};
// The route serving `exchange` (the router has chosen it before any guard runs).
ServedRoute ServedRouteOf(const platform::router::Exchange& exchange);

// The group of the first table row that matches the start of `pattern` (a route's pattern), up
// to the end of one of its segments; none when no row matches (such routes are left to the
// administrator rule).
std::optional<std::string_view> PermissionGroupFor(std::string_view pattern);

// Whether a user with `rights` may make `request`. `user_id` is the user's id in hex; a user
// holding only "read" on "users" may still reset the password of that id.
bool IsPermitted(const ServedRoute& request, const UserPermissionObject& rights,
                 std::string_view user_id);
// The same with the id itself: its hex form is made only when the rule above needs it.
bool IsPermitted(const ServedRoute& request, const UserPermissionObject& rights,
                 const record::ObjectId& user_id);

// The administrator rule on its own: "IsAdmin" at level "admin".
bool HoldsAdminRight(const UserPermissionObject& rights);

// Whether the user may set other users' passwords: "ResetPassword" at level "admin", or no
// organisation, or an administrator while security.allow_admin_reset_password is on.
bool CanResetPassword(const users::User& user);

}  // namespace orv::dashboard::access
