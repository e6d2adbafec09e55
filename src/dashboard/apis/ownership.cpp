#include "dashboard/apis/ownership.hpp"

#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/apis/store_access.hpp"

namespace orv::dashboard::apis {
namespace {

// The members of a stored definition that the ownership rule reads, as the definition holds
// them (read alone from the stored bytes).
struct OwnershipMembers {
  ObjectId Id;
  std::string OrgID;
  NullableList<ObjectId> UserOwners;
  NullableList<ObjectId> UserGroupOwners;
};
ORV_RECORD(OwnershipMembers, (Id, "id", record::Bson("_id")), (OrgID, "org_id"),
           (UserOwners, "user_owners"), (UserGroupOwners, "user_group_owners"));

}  // namespace

Status IsAPIOwner(const users::User& user, std::string_view api_id, const ApiDefinition* api) {
  if (!config::Global()->EnableOwnership || user.IsAdmin()) return Ok();
  if (api) return user.IsAPIOwner(api->Ownership());
  // The definition GetApiByID finds; of it only what the rule reads is decoded.
  OwnershipMembers stored;
  bool decoded = false;
  auto read = VisitStoredByID(user.OrgID, api_id, [&](std::string_view bytes) {
    decoded = docstore::FromBsonBytes(bytes, stored).has_value();
  });
  if (!read || !decoded) {
    return Fail(
        fmt::format("could not retrieve detail of apiID ({}) in org ({})", api_id, user.OrgID));
  }
  return user.IsAPIOwner({.Id = stored.Id,
                          .OrgID = std::move(stored.OrgID),
                          .UserOwners = std::move(stored.UserOwners),
                          .UserGroupOwners = std::move(stored.UserGroupOwners)});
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
