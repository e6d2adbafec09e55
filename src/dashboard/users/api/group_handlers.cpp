// The management API's user-group routes (/api/usergroups/).
#include "dashboard/users/api/common.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "dashboard/users/rights.hpp"
#include "dashboard/users/user_group.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/request_body.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::users::api {
namespace {

auto GroupHandlersLog() { return orv::log::Get().WithField("prefix", "usergroups"); }

// Group rights are held to the same rules as user rights.
bool CheckRights(APIContext& ctx, const UserPermissionObject& before,
                 const UserPermissionObject& wanted) {
  // Validity comes first, so an unknown right or level gets a 400 even when the caller could not
  // have granted it anyway.
  if (auto st = wanted.IsValid(); !st) {
    GroupHandlersLog().Error(st.error().message);
    ctx.HandleError(st.error().message, 400);
    return false;
  }
  const User* caller = Caller(ctx);
  if (!caller) {
    ctx.HandleError("Not authorised", 401);
    return false;
  }
  return CheckGrantByCaller(ctx, *caller, before, wanted);
}

// Gives the empty text when the request has no session user, and also for a user who belongs to no
// organisation.
std::string CallerOrg(const APIContext& ctx) {
  const User* caller = Caller(ctx);
  return caller ? caller->OrgID : std::string();
}

}  // namespace

void ListUserGroups(APIContext& ctx) {
  UserGroups groups;
  if (!groups.Get(CallerOrg(ctx))) return ctx.HandleError("Could not retrieve user groups", 404);
  // The page bounds are computed from the full count, so the whole list has to be loaded before it
  // is cut.
  auto page = web::GetPageData(ctx, static_cast<std::int64_t>(groups.Groups.size()));
  UserGroups out;
  // Only the entries of the requested page are moved out; the moved-from list is not read again
  // after this loop.
  for (auto i = page.start; i < page.end; ++i) out.Groups.push_back(std::move(groups.Groups[i]));
  out.Pages = static_cast<int>(page.pages);
  ctx.WriteJSON(record::ToJson(out));
}

void GetUserGroup(APIContext& ctx) {
  UserGroup group;
  if (!group.GetById(ctx.Param("groupId"))) {
    return ctx.HandleError("Could not retrieve user group detail", 404);
  }
  // Ownership is judged by the stored group's organisation, so the group must be loaded first. On
  // refusal the helper has already answered.
  if (!HandleOrgOwnership(ctx, group.OrgID)) return;
  ctx.WriteJSON(record::ToJson(group));
}

void CreateUserGroup(APIContext& ctx) {
  UserGroup group;
  if (!web::ReadAndDecodeRequestBody(ctx, group, GroupHandlersLog())) return;
  // The id and the organisation are set after decoding, so values for them in the body have no
  // effect.
  group.Id = ObjectId::New();
  group.OrgID = CallerOrg(ctx);
  // A new group has no earlier rights, so the wanted ones are compared with an empty set.
  if (!CheckRights(ctx, {}, group.Rights)) return;
  if (!group.Add()) {
    GroupHandlersLog().Error("Failed to save new User group object to DB");
    return ctx.HandleError("Failed to save new User group object to DB", 403);
  }
  // The group is read back so that the audit record shows what the store holds rather than what
  // was sent.
  UserGroup stored;
  if (!stored.GetById(group.Id.Hex())) {
    GroupHandlersLog().Error("Couldn't retreive user group details");
    return ctx.HandleError("Failed to get new User group object from DB", 403);
  }
  GroupHandlersLog().Info("New user group created");
  RecordAuditDiff(ctx, "null", record::ToJson(stored));
  ctx.HandleOK("User group created");
}

void UpdateUserGroup(APIContext& ctx) {
  const std::string group_id(ctx.Param("groupId"));
  UserGroup stored;
  // A failed read is not answered here. The group is reset to an empty one, and the ownership
  // check then judges its empty organisation; a caller from "org1" gets "Attempted unauthorised
  // access" for an unknown id.
  if (!stored.GetById(group_id)) stored = UserGroup{};
  if (!HandleOrgOwnership(ctx, stored.OrgID)) return;

  UserGroup updated;
  if (!web::ReadAndDecodeRequestBody(ctx, updated, GroupHandlersLog(), 400)) return;
  if (updated.Rights.empty()) {
    GroupHandlersLog().Error("Users rights cannot be empty.");
    return ctx.HandleError(
        "To create a user specify at least one permission, or make him an admin.", 403);
  }
  // The id comes from the path and not from the body; text that is no valid id becomes the empty
  // id.
  updated.Id = ObjectId::FromHex(group_id).value_or(ObjectId());
  updated.OrgID = stored.OrgID;
  // This must run before CheckRights, because it can add to the wanted rights: stored {apis: read,
  // ResetPassword: admin} and a body with {apis: write} give {apis: write, ResetPassword: admin}.
  if (auto st = KeepResetPasswordLevel(stored.Rights, updated.Rights); !st) {
    GroupHandlersLog().Error("Attempted to change ResetPassword permission on the non-Admin API");
    return ctx.HandleError(st.error().message, 403);
  }
  // Passing the stored rights as the earlier state lets the check tell a raised level from one the
  // group already had.
  if (!CheckRights(ctx, stored.Rights, updated.Rights)) return;
  if (!updated.Update()) {
    GroupHandlersLog().Error("Failed to update User group object to DB");
    return ctx.HandleError("Failed to update User group object to DB", 403);
  }
  RecordAuditDiff(ctx, record::ToJson(stored), record::ToJson(updated));
  ctx.HandleOK("User group updated");
}

void DeleteUserGroup(APIContext& ctx) {
  UserGroup group;
  if (!group.GetById(ctx.Param("groupId"))) {
    return ctx.HandleError("Could not retrieve user detail", 404);
  }
  // The check stands before Delete, so a group of another organisation is refused while it is
  // still untouched.
  if (!HandleOrgOwnership(ctx, group.OrgID)) return;
  if (!group.Delete()) return ctx.HandleError("Could not delete the user group", 400);
  ctx.HandleOK("User group deleted");
}

}  // namespace orv::dashboard::users::api
