/*
 * Ties the route names to the handler functions and passes each pair to the web registry. Two
 * tables are kept because management and admin handlers take different context types, and a
 * handler placed in the wrong table does not compile.
 */
#include "dashboard/users/api/handlers.hpp"

#include "dashboard/users/api/route_names.hpp"

namespace orv::dashboard::users::api {

void RegisterHandlers(web::Registry& registry) {
  // A handler missing from these tables is never registered here, even if it is declared and has a
  // name constant.
  const std::pair<std::string_view, void (*)(APIContext&)> management[] = {
      {kGetUsers, GetUsers},
      {kUserSearch, UserSearch},
      {kCurrentUserDetail, CurrentUserDetail},
      {kGetUserDetail, GetUserDetail},
      {kCreateUser, CreateUser},
      {kUpdateUser, UpdateUser},
      {kDeleteUser, DeleteUser},
      {kUpdateUserKey, UpdateUserKey},
      {kRevokeUser, RevokeUser},
      {kUpdateUserPassword, UpdateUserPassword},
      {kListUserGroups, ListUserGroups},
      {kGetUserGroup, GetUserGroup},
      {kCreateUserGroup, CreateUserGroup},
      {kUpdateUserGroup, UpdateUserGroup},
      {kDeleteUserGroup, DeleteUserGroup},
  };
  for (const auto& [name, handler] : management) {
    registry.AddHandler<APIContext>(name, handler);
  }
  // kCreateUser occurs in both tables: here it stands for AdminCreateUser, above for CreateUser.
  // The context type given to AddHandler is what separates the two registrations.
  const std::pair<std::string_view, void (*)(AdminContext&)> admin[] = {
      {kGetOrganisations, GetOrganisations},
      {kCreateOrganisation, CreateOrganisation},
      {kGetOrganisationDetail, GetOrganisationDetail},
      {kUpdateOrganisation, UpdateOrganisation},
      {kDeleteOrganisation, DeleteOrganisation},
      {kImportOrganisation, ImportOrganisation},
      {kImportAPIS, ImportAPIS},
      {kImportPolicies, ImportPolicies},
      {kCreateUser, AdminCreateUser},
      {kAdminGetUserDetail, AdminGetUserDetail},
      {kAdminUpdateUser, AdminUpdateUser},
      {kAdminAllowResetPw, AdminAllowResetPw},
      {kAdminDisallowResetPw, AdminDisallowResetPw},
  };
  for (const auto& [name, handler] : admin) {
    registry.AddHandler<AdminContext>(name, handler);
  }
}

}  // namespace orv::dashboard::users::api
