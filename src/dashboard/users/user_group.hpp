#pragma once
// A user group: dashboard users of one organisation under one set of rights. While a user
// names a group, the group decides the user's rights, activity and maximum password age.
// Membership lives on the user (its group id); the group holds no member list.
#include <string>
#include <vector>

#include "config/config.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::users {

struct UserGroup {
  record::ObjectId Id;
  std::string Name;
  std::string Description;
  std::string OrgID;
  bool Active = false;
  config::UserPermissionObject Rights;
  int PasswordMaxDays = 0;  // for members; 0 or less: none
};
ORV_RECORD(UserGroup, (Id, "id", Bson("_id") | BsonOmitEmpty()), (Name, "name"),
           (Description, "description"), (OrgID, "org_id", Bson("orgid")), (Active, "active"),
           (Rights, "user_permissions", NullWhenEmpty() | Bson("rights")),
           (PasswordMaxDays, "password_max_days", Bson("passwordmaxdays")));

struct UserGroups {
  std::vector<UserGroup> Groups;
  int Pages = 0;
};
ORV_RECORD(UserGroups, (Groups, "groups", NullWhenEmpty()), (Pages, "pages"));

}  // namespace orv::dashboard::users
