// The rules on a user that consult the user's group or the configuration.
#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/users/user_group.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::users {
namespace {

auto UserRulesLog() { return orv::log::Get().WithField("prefix", "users"); }

std::string MissingGroup(std::string_view group_id) {
  return fmt::format("Can't find user group with given ID: {}", group_id);
}

}  // namespace

int User::GetPWExpiryDuration() {
  // This stamp reaches the store only when a branch below calls Update().
  if (PasswordUpdated.IsZero()) PasswordUpdated = Time::Now();
  // The setting wins over the group, and the group over the user's own value: with 90, 30 and 7
  // the answer is 90, without the setting 30, and without a group 7. A group limit of 0 or less
  // also leaves the user's value.
  const int configured = config::Global()->Security.UserPasswordMaxDays;
  if (configured > 0) {
    PasswordMaxDays = configured;
    // A failed write is only logged; the caller still gets the new limit.
    if (!Update()) UserRulesLog().Error("Could not update user password maximum lifetime");
  } else if (!GroupID.empty()) {
    UserGroup group;
    if (!group.GetById(GroupID)) {
      UserRulesLog().Error("Could not find user group by groupID");
    } else if (group.PasswordMaxDays > 0) {
      PasswordMaxDays = group.PasswordMaxDays;
      if (!Update()) UserRulesLog().Error("Could not update user password maximum lifetime");
    }
  }
  return PasswordMaxDays;
}

Result<UserPermissionObject> User::Permissions() const {
  UserPermissionObject group_rights;
  auto rights = PermissionsIn(group_rights);
  if (!rights) return std::unexpected(rights.error());
  // The address tells whose map it is. The result is a value because the pointer may lead to the
  // local map, which ends with this call.
  return *rights == &group_rights ? std::move(group_rights) : **rights;
}

// The pointer leads into this user or into `group_rights`, so both must outlive its use.
Result<const UserPermissionObject*> User::PermissionsIn(UserPermissionObject& group_rights) const {
  if (GroupID.empty()) return &Rights;
  UserGroup group;
  if (!group.GetById(GroupID)) {
    auto text = MissingGroup(GroupID);
    UserRulesLog().Error(text);
    return Fail(std::move(text));
  }
  group_rights = std::move(group.Rights);
  return &group_rights;
}

bool User::IsActive() const {
  if (GroupID.empty()) return Active;
  UserGroup group;
  if (!group.GetById(GroupID)) {
    UserRulesLog().Error(MissingGroup(GroupID));
    return false;
  }
  // Both flags count: a member switched off stays inactive in an active group.
  return group.Active && Active;
}

bool User::OwnsEveryApi() const { return !config::Global()->EnableOwnership || IsAdmin(); }

Status User::IsAPIOwner(const ApiOwnership& api) const {
  if (OwnsEveryApi()) return Ok();
  // Comes before the owner lists, so an owner from another organisation is still refused.
  if (OrgID != api.OrgID) {
    return Fail(
        fmt::format("user org ({}) is not the same as the API org ({}).", OrgID, api.OrgID));
  }
  if (api.UserOwners.empty() && api.UserGroupOwners.empty()) return Ok();
  for (const auto& owner : api.UserOwners) {
    // Without the check, a user with no id could match an empty owner id.
    if (Id.Valid() && owner == Id) return Ok();
  }
  for (const auto& owner : api.UserGroupOwners) {
    if (!GroupID.empty() && owner.Hex() == GroupID) return Ok();
  }
  return Fail(fmt::format(
      "user's Id ({}) and GroupId ({}) were not found in the UserOwners and UserGroupOwners of "
      "api ({})",
      Id.Hex(), GroupID, api.Id.Hex()));
}

}  // namespace orv::dashboard::users
