#pragma once
// Rules on permission maps shared by the user and group handlers.
#include <string_view>

#include "config/config.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::users {

using config::UserPermissionObject;

inline constexpr std::string_view kNoEscalation =
    "Cannot grant permissions the caller does not hold";

// Whether a caller with `caller_rights` (its effective rights) may change a map from
// `before` to `wanted`: every level that rises above `before` must be one the caller holds
// itself, and "IsAdmin" can only be given by an administrator. Administrators may grant
// anything. Fails with kNoEscalation.
Status CheckGrant(bool caller_is_admin, const UserPermissionObject& caller_rights,
                  const UserPermissionObject& before, const UserPermissionObject& wanted);

// The "ResetPassword" level changes only through the admin API: a wanted level that differs
// from the stored one is refused; leaving it out keeps the stored one.
inline constexpr std::string_view kResetPasswordAdminOnly =
    "ResetPassword permission is only accessible via the Admin API";
Status KeepResetPasswordLevel(const UserPermissionObject& stored, UserPermissionObject& wanted);

}  // namespace orv::dashboard::users
