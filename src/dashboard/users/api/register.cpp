#include "dashboard/users/api/handlers.hpp"

namespace orv::dashboard::users::api {

void RegisterHandlers(web::Registry& registry) {
  const std::pair<const char*, void (*)(APIContext&)> management[] = {
      {"GetUsers", GetUsers},
      {"UserSearch", UserSearch},
      {"CurrentUserDetail", CurrentUserDetail},
      {"GetUserDetail", GetUserDetail},
      {"CreateUser", CreateUser},
      {"UpdateUser", UpdateUser},
      {"DeleteUser", DeleteUser},
      {"UpdateUserKey", UpdateUserKey},
      {"RevokeUser", RevokeUser},
      {"UpdateUserPassword", UpdateUserPassword},
      {"ListUserGroups", ListUserGroups},
      {"GetUserGroup", GetUserGroup},
      {"CreateUserGroup", CreateUserGroup},
      {"UpdateUserGroup", UpdateUserGroup},
      {"DeleteUserGroup", DeleteUserGroup},
  };
  for (const auto& [name, handler] : management) {
    registry.AddHandler<APIContext>(name, handler);
  }
  const std::pair<const char*, void (*)(AdminContext&)> admin[] = {
      {"GetOrganisations", GetOrganisations},
      {"CreateOrganisation", CreateOrganisation},
      {"GetOrganisationDetail", GetOrganisationDetail},
      {"UpdateOrganisation", UpdateOrganisation},
      {"DeleteOrganisation", DeleteOrganisation},
      {"ImportOrganisation", ImportOrganisation},
      {"ImportAPIS", ImportAPIS},
      {"ImportPolicies", ImportPolicies},
      {"CreateUser", AdminCreateUser},
      {"AdminGetUserDetail", AdminGetUserDetail},
      {"AdminUpdateUser", AdminUpdateUser},
      {"AdminAllowResetPw", AdminAllowResetPw},
      {"AdminDisallowResetPw", AdminDisallowResetPw},
  };
  for (const auto& [name, handler] : admin) {
    registry.AddHandler<AdminContext>(name, handler);
  }
}

}  // namespace orv::dashboard::users::api
