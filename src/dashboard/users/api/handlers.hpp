#pragma once
// The HTTP handlers of users, user groups and organisations: the management API (signed-in
// users, their organisation only) and the admin API (the admin secret, every organisation).
#include "dashboard/web/context.hpp"
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::users::api {

using web::AdminContext;
using web::APIContext;

// /api/users/
void GetUsers(APIContext& ctx);
void UserSearch(APIContext& ctx);
void CurrentUserDetail(APIContext& ctx);
void GetUserDetail(APIContext& ctx);
void CreateUser(APIContext& ctx);
void UpdateUser(APIContext& ctx);
void DeleteUser(APIContext& ctx);
void UpdateUserKey(APIContext& ctx);
void RevokeUser(APIContext& ctx);
void UpdateUserPassword(APIContext& ctx);

// /api/usergroups/
void ListUserGroups(APIContext& ctx);
void GetUserGroup(APIContext& ctx);
void CreateUserGroup(APIContext& ctx);
void UpdateUserGroup(APIContext& ctx);
void DeleteUserGroup(APIContext& ctx);

// /admin/organisations/
void GetOrganisations(AdminContext& ctx);
void CreateOrganisation(AdminContext& ctx);
void GetOrganisationDetail(AdminContext& ctx);
void UpdateOrganisation(AdminContext& ctx);
void DeleteOrganisation(AdminContext& ctx);

// /admin/organisations/import, /admin/apis/import, /admin/policies/import
void ImportOrganisation(AdminContext& ctx);
void ImportAPIS(AdminContext& ctx);
void ImportPolicies(AdminContext& ctx);

// /admin/users/
void AdminCreateUser(AdminContext& ctx);
void AdminGetUserDetail(AdminContext& ctx);
void AdminUpdateUser(AdminContext& ctx);
void AdminAllowResetPw(AdminContext& ctx);
void AdminDisallowResetPw(AdminContext& ctx);

// Registers every handler above under its route-table name.
void RegisterHandlers(web::Registry& registry);

}  // namespace orv::dashboard::users::api
