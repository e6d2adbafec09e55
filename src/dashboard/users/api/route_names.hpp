/*
 * Holds one text constant for each route name, shared by the code that registers handlers and the
 * code that refers to them. As inline constexpr views of string literals, they can be included in
 * many source files without clashing and stay valid for the whole run. A new handler needs a
 * constant here and an entry in the matching table of RegisterHandlers.
 */
#pragma once
// The names under which this folder registers its route handlers: the route tables
// name them with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::users::api {

// Handlers.
inline constexpr std::string_view kGetUsers = "GetUsers";
inline constexpr std::string_view kUserSearch = "UserSearch";
inline constexpr std::string_view kCurrentUserDetail = "CurrentUserDetail";
inline constexpr std::string_view kGetUserDetail = "GetUserDetail";
// Used for two handlers: CreateUser on the management side and AdminCreateUser on the admin side.
// Changing the text changes both registrations.
inline constexpr std::string_view kCreateUser = "CreateUser";
inline constexpr std::string_view kUpdateUser = "UpdateUser";
inline constexpr std::string_view kDeleteUser = "DeleteUser";
inline constexpr std::string_view kUpdateUserKey = "UpdateUserKey";
inline constexpr std::string_view kRevokeUser = "RevokeUser";
inline constexpr std::string_view kUpdateUserPassword = "UpdateUserPassword";
inline constexpr std::string_view kListUserGroups = "ListUserGroups";
inline constexpr std::string_view kGetUserGroup = "GetUserGroup";
inline constexpr std::string_view kCreateUserGroup = "CreateUserGroup";
inline constexpr std::string_view kUpdateUserGroup = "UpdateUserGroup";
inline constexpr std::string_view kDeleteUserGroup = "DeleteUserGroup";
// From here on the names belong to handlers that take the admin context.
inline constexpr std::string_view kGetOrganisations = "GetOrganisations";
inline constexpr std::string_view kCreateOrganisation = "CreateOrganisation";
inline constexpr std::string_view kGetOrganisationDetail = "GetOrganisationDetail";
inline constexpr std::string_view kUpdateOrganisation = "UpdateOrganisation";
inline constexpr std::string_view kDeleteOrganisation = "DeleteOrganisation";
inline constexpr std::string_view kImportOrganisation = "ImportOrganisation";
inline constexpr std::string_view kImportAPIS = "ImportAPIS";
// The prefix keeps this name apart from kGetUserDetail, which belongs to the management handler.
inline constexpr std::string_view kAdminGetUserDetail = "AdminGetUserDetail";
inline constexpr std::string_view kAdminUpdateUser = "AdminUpdateUser";
inline constexpr std::string_view kAdminAllowResetPw = "AdminAllowResetPw";
inline constexpr std::string_view kAdminDisallowResetPw = "AdminDisallowResetPw";
inline constexpr std::string_view kImportPolicies = "ImportPolicies";

}  // namespace orv::dashboard::users::api
