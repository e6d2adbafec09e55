#include "dashboard/apis/ownership.hpp"

#include <fmt/format.h>

#include "config/global.hpp"

namespace orv::dashboard::apis {

Status IsAPIOwner(const users::User& user, std::string_view api_id, const ApiDefinition* api) {
  if (!config::Global()->EnableOwnership || user.IsAdmin()) return Ok();
  if (api) return user.IsAPIOwner(api->Ownership());
  ApiDefinition loaded;
  if (!loaded.GetApiByID(user.OrgID, api_id)) {
    return Fail(
        fmt::format("could not retrieve detail of apiID ({}) in org ({})", api_id, user.OrgID));
  }
  return user.IsAPIOwner(loaded.Ownership());
}

Status IsAPIOwnerSmall(const users::User& user, const SmallAPIDefinition& api) {
  if (!config::Global()->EnableOwnership) return Ok();
  return user.IsAPIOwner({.Id = {},
                          .OrgID = api.APIDefinition.OrgID,
                          .UserOwners = api.APIDefinition.UserOwners,
                          .UserGroupOwners = api.APIDefinition.UserGroupOwners});
}

Status CheckApiOwnerByID(const users::User& user, std::string_view api_id) {
  return IsAPIOwner(user, api_id, nullptr);
}

}  // namespace orv::dashboard::apis
