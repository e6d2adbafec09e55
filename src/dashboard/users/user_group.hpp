#pragma once
// A user group: dashboard users of one organisation under one set of rights. While a user
// names a group, the group decides the user's rights, activity and maximum password age.
// Membership lives on the user (its group id); the group holds no member list.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "lib/errors/error.hpp"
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

  // ---- the store (collection "orv_analytics_usergroups") ------------------------------
  Status GetById(std::string_view id);  // 24 hexadecimal digits
  // Inserts the record as it is (the caller gives it its id and organisation).
  Status Add();
  // Replaces the stored group, then sets the stored rights of its members to the group's.
  Status Update();
  // The members are the users of the group's organisation whose group id is this group's.
  Status UpdateUsersWithNewConfig();
  // Members keep the group id of a deleted group.
  Status Delete();
};
ORV_RECORD(UserGroup, (Id, "id", Bson("_id") | BsonOmitEmpty()), (Name, "name"),
           (Description, "description"), (OrgID, "org_id", Bson("orgid")), (Active, "active"),
           (Rights, "user_permissions", NullWhenEmpty() | Bson("rights")),
           (PasswordMaxDays, "password_max_days", Bson("passwordmaxdays")));

struct UserGroups {
  std::vector<UserGroup> Groups;
  int Pages = 0;

  // The groups of the organisation; of every organisation when `org_id` is empty.
  Status Get(std::string_view org_id);
};
ORV_RECORD(UserGroups, (Groups, "groups", NullWhenEmpty()), (Pages, "pages"));

}  // namespace orv::dashboard::users
