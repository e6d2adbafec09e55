// The management API's user routes (/api/users/).
#include <fmt/format.h>

#include "dashboard/access/auth_token.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/users/api/common.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "dashboard/users/api/sessions.hpp"
#include "dashboard/users/password.hpp"
#include "dashboard/users/rights.hpp"
#include "dashboard/users/user_group.hpp"
#include "dashboard/web/input_helpers.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::users::api {
namespace {

// Fetches the logger anew on each call, so no logger is kept at namespace scope. The handlers
// below log through it, which gives their lines the prefix "users".
auto UserHandlersLog() { return orv::log::Get().WithField("prefix", "users"); }

constexpr std::string_view kNeedPermission =
    "To create a user specify at least one permission, or make him an admin.";

// The body of the password change.
struct UserPassword {
  SchemaModel ApiModel;
  std::string CurrentPassword;
  std::string NewPassword;
};
// Binds the members to their JSON names, which is how record::FromJson fills the struct in
// UpdateUserPassword. Changing a name here changes what clients must send.
ORV_RECORD(UserPassword, (ApiModel, "api_model", BsonSkip()), (CurrentPassword, "current_password"),
           (NewPassword, "new_password"));

// Sets caller in both outcomes, so the uninitialised pointer that handlers pass in is never read
// before it has a value. On false the 401 is already written and the handler must simply return;
// on true the pointer is not null.
bool RequireCaller(APIContext& ctx, const User*& caller) {
  caller = Caller(ctx);
  if (caller) return true;
  ctx.HandleError("Not authorised", 401);
  return false;
}

// The list answer: one page, the access keys shown only to their owners.
void WritePage(APIContext& ctx, const User& caller, std::vector<User> all) {
  // The page is cut from the complete result, so the page count covers everything the store
  // returned. The range is half open: start 10 and end 20 write items 10 to 19, and equal bounds
  // write an empty list. Items are indexed without a bounds check, so end must not exceed
  // all.size().
  auto page = web::GetPageData(ctx, static_cast<std::int64_t>(all.size()));
  Users out;
  for (auto i = page.start; i < page.end; ++i) out.List.push_back(UserForViewer(all[i], &caller));
  out.Pages = static_cast<int>(page.pages);
  ctx.WriteJSON(record::ToJson(out));
}

// A caller may put a user into a group only when it could give the group's rights itself.
bool CheckGroupGrant(APIContext& ctx, const User& caller, const User& before, const User& wanted) {
  // An empty or unchanged group gives nothing new, so it passes without a lookup. Moving from
  // group "a" to "b" loads "b" and weighs its rights against those the user had before. CreateUser
  // passes a blank User as before, so there every group that is named gets looked up.
  if (wanted.GroupID.empty() || wanted.GroupID == before.GroupID) return true;
  UserGroup group;
  if (!group.GetById(wanted.GroupID)) return true;  // no such group: the member is inactive
  return CheckGrantByCaller(ctx, caller, before.Rights, group.Rights);
}

}  // namespace

// Loads the users of the caller's own org in one go and leaves the paging to WritePage. The org
// comes from the caller, not from the request, so a client cannot choose another one.
void GetUsers(APIContext& ctx) {
  const User* caller;
  if (!RequireCaller(ctx, caller)) return;
  Users users;
  if (!users.Get(caller->OrgID)) return ctx.HandleError("Could not retrieve users", 404);
  WritePage(ctx, *caller, std::move(users.List));
}

void UserSearch(APIContext& ctx) {
  const User* caller;
  if (!RequireCaller(ctx, caller)) return;
  Users users;
  // The query value "q" is passed on as it came, together with the caller's org, which limits the
  // search to that org.
  if (!users.Search(caller->OrgID, ctx.Request().FormValue("q"))) {
    return ctx.HandleError("Could not search users", 404);
  }
  WritePage(ctx, *caller, std::move(users.List));
}

void CurrentUserDetail(APIContext& ctx) {
  // The session of the "authorisation" cookie, as stored: not read again from the store.
  auto cookie = ctx.Request().Cookie("authorisation");
  std::optional<web::UserSession> session;
  if (cookie && !cookie->empty()) {
    auto found = GetSession(*cookie);
    if (found) {
      session = std::move(*found);
    } else {
      // Only a failed lookup is logged. A missing cookie, an empty cookie and a failed lookup all
      // leave session unset and end in the same 404 below.
      UserHandlersLog()
          .WithError(found.error().message)
          .Error("Could not get session in GetCurrentUser");
    }
  }
  if (!session) return ctx.HandleError("Could not retrieve current user detail", 404);
  ctx.WriteJSON(session->UserData.MarshalJSON());
}

void GetUserDetail(APIContext& ctx) {
  const User* caller;
  if (!RequireCaller(ctx, caller)) return;
  User user;
  if (!user.GetById(ctx.Param("userId"))) return ctx.HandleError(kNoUserDetail, 404);
  // Ownership can be checked only after the load, because the org to compare is the one on the
  // stored user. On false the handler returns without writing anything more.
  if (!HandleOrgOwnership(ctx, user.OrgID)) return;
  ctx.WriteJSON(UserForViewer(user, caller).MarshalJSON());
}

// Works in three stages: check the body and the caller's right to grant what it asks for, store
// the user, then open an API session for the stored record. All refusals that depend on the
// request come before Add, so a refused request stores nothing.
void CreateUser(APIContext& ctx) {
  const User* caller;
  if (!RequireCaller(ctx, caller)) return;
  const std::string& body = ctx.Request().body;
  if (!ValidateUserObject(ctx, body)) return;

  User user;
  auto decoded = UserFromJSON(body, user);
  // The password is read from the raw body separately from the other fields, and is assigned to
  // the user only once its length has been checked. A missing decode or password stops here, since
  // the code below dereferences password.
  auto password = StringMember(body, "password");
  if (!decoded || !password) {
    UserHandlersLog()
        .WithError(decoded ? "password is not a string" : decoded.error().message)
        .Error("CreateUser: Unmarshalling request body failed, malformed");
    return ctx.HandleError("Request body malformed", 403);
  }
  if (!CheckOrgExists(ctx, user.OrgID)) return;
  if (UserExistsForOrg(user.EmailAddress, caller->OrgID)) {
    return ctx.HandleError("User email already exists for this Org", 403);
  }
  ClearServerManagedFields(user);
  if (auto [_, st] = web::ValidateEmail(user.EmailAddress); !st) {
    UserHandlersLog().Error(st.error().message);
    return ctx.HandleError("To create a user specify valid email", 403);
  }
  // Replaces whatever org the body named. That org was only checked for existence above; the
  // duplicate email lookup and the stored user both use the caller's org.
  user.OrgID = caller->OrgID;
  if (user.Rights.empty()) {
    UserHandlersLog().Errorf("Cannot create user ({}) without predefined permissions.",
                             user.EmailAddress);
    return ctx.HandleError(kNeedPermission, 403);
  }
  if (auto st = user.Rights.IsValid(); !st) {
    UserHandlersLog().Error(st.error().message);
    return ctx.HandleError(st.error().message, 400);
  }
  // A new user has no earlier rights, so the empty second set makes each requested right count as
  // newly granted.
  if (!CheckGrantByCaller(ctx, *caller, {}, user.Rights)) return;
  if (!CheckGroupGrant(ctx, *caller, User{}, user)) return;

  if (auto st = CheckNewPasswordLength(*password); !st) {
    return ctx.HandleError(st.error().message, 400);
  }
  user.Password = std::move(*password);
  if (!user.Add()) {
    UserHandlersLog().Error("Failed to save new user object to DB");
    return ctx.HandleError("Failed to save new User object to DB", 403);
  }
  UserHandlersLog().Debugf("User Created: {}", user.EmailAddress);

  // Reads the user back by id, so that the session and the audit entry are built from the stored
  // record and not from the request.
  User stored;
  if (!stored.GetById(user.Id.Hex())) {
    UserHandlersLog().Errorf("CreateUser: Couldn't retrieve session details for user ({})",
                             user.EmailAddress);
    return ctx.HandleError("Couldn't retrieve user session details", 500);
  }
  if (auto st = CreateAPISession(stored); !st) {
    UserHandlersLog().WithError(st.error().message).Error("CreateAPISession failed in CreateUser");
    return ctx.HandleError("Failed to enable API access for new user", 403);
  }
  UserHandlersLog().Infof("New user session created for ({}) from OrgId ({})", stored.EmailAddress,
                          stored.OrgID);
  // The JSON literal null stands for the state before creation, as there was no user to compare
  // with.
  RecordAuditDiff(ctx, "null", stored.MarshalJSON());
  ctx.HandleOK("User and session have been created");
}

void UpdateUserKey(APIContext& ctx) {
  User user;
  if (!user.GetById(ctx.Param("userId"))) return ctx.HandleError(kNoUserDetail, 404);
  if (!HandleOrgOwnership(ctx, user.OrgID)) return;
  // Copied before the key changes, so the audit entry can compare the old record with the new one.
  const User before = user;

  // Has to run before GenerateApiKey, which replaces the AccessKey that identifies the old
  // session.
  if (auto st = DeleteSession(user.AccessKey); !st) {
    UserHandlersLog().WithError(st.error().message).Error("Problem removing old user session!");
  }
  user.GenerateApiKey();
  // The new key is saved before a session is made for it, so a failed save leaves no session for a
  // key the store does not hold.
  if (!user.Update()) {
    UserHandlersLog().Error("Problem updating user object!");
    return ctx.HandleError("Problem updating user with new key", 400);
  }
  if (auto st = CreateAPISession(user); !st) {
    UserHandlersLog().WithError(st.error().message).Error("Problem creating API session!");
    return ctx.HandleError("Problem creating API session with new key", 500);
  }
  RecordAuditDiff(ctx, before.MarshalJSON(), user.MarshalJSON());
  UserHandlersLog().Infof("New user session created for {}", user.Id.Hex());
  // A key reset is one of the two moments the new key is handed out.
  ctx.HandleExtendedOK("User session renewed", record::Json(user.AccessKey));
}

// Changes the caller's own password or another user's. The two cases differ in what is demanded
// first: the current password for one's own, the ResetPassword permission for someone else's.
// After that both take the same path of history check, hashing, saving and ending sessions.
void UpdateUserPassword(APIContext& ctx) {
  const User* caller;
  if (!RequireCaller(ctx, caller)) return;
  UserPassword change;
  if (auto st = record::FromJson(ctx.Request().body, change); !st) {
    UserHandlersLog()
        .WithError(st.error().message)
        .Error("unmarshalling request body failed, malformed");
    return ctx.HandleError("Request body malformed", 403);
  }
  if (!ValidateUserPassword(ctx, change.NewPassword)) return;

  User user;
  const bool found = user.GetById(ctx.Param("userId")).has_value();
  // A user that was not found is checked with an empty org, so the ownership check answers first
  // and the "not found" answer below is reached only if it passes.
  if (!HandleOrgOwnership(ctx, found ? user.OrgID : std::string())) return;
  if (!found) {
    UserHandlersLog().Error("Failed to get user details");
    return ctx.HandleError("Failed to get user details", 403);
  }
  const User before = user;

  // Valid is tested first so that two unset ids, which would compare equal, are not taken for the
  // same user.
  const bool own = caller->Id.Valid() && caller->Id == user.Id;
  if (own) {
    // An account with no stored password has nothing to compare with, so its owner may set a first
    // one without giving a current password.
    if (!user.Password.empty()) {
      if (change.CurrentPassword.empty()) {
        UserHandlersLog().Error("Current password missing");
        return ctx.HandleError("Current password missing", 403);
      }
      if (!user.IsPasswordCorrect(change.CurrentPassword)) {
        UserHandlersLog().Error("Current password mismatch");
        return ctx.HandleError("Current password mismatch", 403);
      }
    }
  } else if (!access::CanResetPassword(*caller)) {
    UserHandlersLog().Error("Need ResetPassword permission to update another user's password");
    return ctx.HandleError("Need ResetPassword permission to update another user's password", 403);
  }
  // Asked before SetPasswordHash, while the user object still carries the state from before the
  // change.
  if (!user.CheckUserPasswordHistory(change.NewPassword)) {
    UserHandlersLog().Error("Password used too recently");
    return ctx.HandleError("Password cannot be reused", 403);
  }
  if (!user.SetPasswordHash(change.NewPassword)) {
    UserHandlersLog().Error("Failed to hash password");
    return ctx.HandleError("Failed to hash user password", 403);
  }
  if (!user.Update()) {
    UserHandlersLog().Error("Failed to update user");
    return ctx.HandleError("Failed to update user", 403);
  }
  // Whoever held the old password is signed out; the caller's own session stays.
  const std::string keep = own ? access::GetAuthToken(ctx.Request()) : std::string();
  // For another user's password keep is empty, so no token is named to be spared. The new password
  // is already saved at this point, which is why the error text says so.
  if (auto st = EndOtherDashboardSessions(user, keep); !st) {
    UserHandlersLog()
        .WithError(st.error().message)
        .Error("Could not end the user's other sessions");
    return ctx.HandleError("Password updated, but the user's other sessions could not be ended",
                           500);
  }
  RecordAuditDiff(ctx, before.MarshalJSON(), user.MarshalJSON());
  ctx.HandleOK("User password updated");
}

// Replaces the stored user with the one in the body, apart from the fields taken over from the
// stored record. The order is: all checks, then the session changes that the new state calls for,
// then the save, then the audit entry.
void UpdateUser(APIContext& ctx) {
  const User* caller;
  if (!RequireCaller(ctx, caller)) return;
  const std::string user_id(ctx.Param("userId"));
  const std::string& body = ctx.Request().body;
  if (!ValidateUserObject(ctx, body)) return;

  User stored;
  const bool found = stored.GetById(user_id).has_value();
  // Starts again from a blank user when the lookup fails, so the checks below compare with empty
  // rights, group and org. The missing user itself is reported only after those checks have
  // passed.
  if (!found) stored = User{};
  if (!HandleOrgOwnership(ctx, stored.OrgID)) return;

  User updated;
  if (auto st = UserFromJSON(body, updated); !st) {
    UserHandlersLog()
        .WithError(st.error().message)
        .Errorf("Failed to update user ({}): Unmarshalling request body failed, malformed",
                user_id);
    return ctx.HandleError("Request body malformed", 400);
  }
  if (updated.GroupID.empty() && updated.Rights.empty()) {
    UserHandlersLog().Error("Users rights cannot be empty.");
    return ctx.HandleError(kNeedPermission, 403);
  }
  // The id comes from the path, not from the body, so the body cannot redirect the update to
  // another user. Text that is not a valid hex id becomes an unset id.
  updated.Id = ObjectId::FromHex(user_id).value_or(ObjectId());
  // Keeps the user in its org whatever the body says.
  updated.OrgID = stored.OrgID;
  KeepServerManagedFields(stored, updated);

  if (auto [_, st] = web::ValidateEmail(updated.EmailAddress); !st) {
    UserHandlersLog().Errorf("UpdateUser: Error: {}", st.error().message);
    return ctx.HandleError("Invalid email format", 403);
  }
  if (updated.Rights.empty()) {
    UserHandlersLog().Errorf("Cannot update user ({}) without predefined permissions.",
                             updated.EmailAddress);
    return ctx.HandleError(kNeedPermission, 403);
  }
  if (auto st = updated.Rights.IsValid(); !st) {
    UserHandlersLog().Errorf("Cannot update user ({}) with invalid permissions.",
                             updated.EmailAddress);
    return ctx.HandleError(st.error().message, 400);
  }
  // Every check comes before the first write, so that a refused update changes nothing.
  if (auto st = KeepResetPasswordLevel(stored.Rights, updated.Rights); !st) {
    UserHandlersLog().Error(
        "UpdateUser: Attempted to change ResetPassword permission on the non-Admin API");
    return ctx.HandleError(st.error().message, 403);
  }
  if (!CheckGrantByCaller(ctx, *caller, stored.Rights, updated.Rights)) return;
  if (!CheckGroupGrant(ctx, *caller, stored, updated)) return;
  if (!found) {
    UserHandlersLog().Error(kUpdateFailed);
    return ctx.HandleError(kUpdateFailed, 403);
  }

  // Runs only when an inactive user becomes active. RevokeUser and the deactivation below both
  // clear the key, so such a user gets a new one here; a user whose stored key is not empty gets
  // no new key.
  if (updated.Active && !stored.Active) {
    if (stored.AccessKey.empty()) updated.GenerateApiKey();
    if (auto st = CreateAPISession(updated); !st) {
      UserHandlersLog()
          .WithError(st.error().message)
          .Error("CreateAPISession failed in UpdateUser");
      return ctx.HandleError("Could not re-create API session when update user", 500);
    }
  }
  // Sessions are refreshed only when the rights differ, so changing just a name or an email leaves
  // them alone. A user reactivated with different rights goes through this block as well as the
  // one above.
  if (updated.Active && updated.Rights != stored.Rights) {
    if (auto st = UpdateDashboardSessions(updated); !st) {
      UserHandlersLog()
          .WithError(st.error().message)
          .Error("UpdateDashboardSessions failed in UpdateUser");
      return ctx.HandleError("Could not update dashboard sessions when update user", 500);
    }
    if (auto st = CreateAPISession(updated); !st) {
      UserHandlersLog()
          .WithError(st.error().message)
          .Error("UpdateAPISession failed in UpdateUser");
      return ctx.HandleError("Could not update API session when update user", 500);
    }
  }
  if (!updated.Active) {
    if (auto st = DeleteSession(updated.AccessKey); !st) {
      UserHandlersLog()
          .WithError(st.error().message)
          .Error("DeleteAPISession failed in UpdateUser");
      return ctx.HandleError("Could not delete API session when update user", 500);
    }
    if (auto st = FlushDashboardSessions(updated); !st) {
      UserHandlersLog()
          .WithError(st.error().message)
          .Error("FlushDashboardSessions failed in UpdateUser");
      return ctx.HandleError("Could not flush dashboard sessions when update user", 500);
    }
    // Cleared only after DeleteSession, which needs the key to find the session. The empty key is
    // then saved, and a later reactivation sees it and generates a new one.
    updated.AccessKey.clear();
  }
  // The session steps above return on failure before this point, so an error there leaves the
  // stored user as it was.
  if (!updated.Update()) {
    UserHandlersLog().Error(kUpdateFailed);
    return ctx.HandleError(kUpdateFailed, 403);
  }
  UserHandlersLog().Infof("User ({}) from OrgId ({}) has been updated", updated.EmailAddress,
                          updated.OrgID);
  UserHandlersLog().Debugf("User Updated: {}", updated.EmailAddress);
  RecordAuditDiff(ctx, stored.MarshalJSON(), updated.MarshalJSON());
  ctx.HandleOK("User updated");
}

// Shuts a user out but keeps the record: both kinds of session are ended first, then the user is
// saved as inactive with no key. UpdateUser can make the user active again, with a new key.
void RevokeUser(APIContext& ctx) {
  User user;
  if (!user.GetById(ctx.Param("userId"))) return ctx.HandleError(kNoUserDetail, 400);
  if (!HandleOrgOwnership(ctx, user.OrgID)) return;
  const User before = user;
  if (auto st = FlushDashboardSessions(user); !st) {
    UserHandlersLog()
        .WithError(st.error().message)
        .Error("FlushDashboardSessions failed in RevokeUser");
    return ctx.HandleError("Could not revoke the user", 500);
  }
  // Uses the key that is cleared a few lines later, so it cannot be moved below that.
  if (auto st = DeleteSession(user.AccessKey); !st) {
    UserHandlersLog().WithError(st.error().message).Error("DeleteAPISession failed in RevokeUser");
    return ctx.HandleError("Could not revoke the user", 500);
  }
  user.Active = false;
  user.AccessKey.clear();
  if (!user.Update()) return ctx.HandleError("Could not revoke the user", 400);
  RecordAuditDiff(ctx, before.MarshalJSON(), user.MarshalJSON());
  ctx.HandleOK("User revoked");
}

// Removes the record itself, where RevokeUser only deactivates it. The user is loaded first
// because both the ownership check and the ending of sessions need its data.
void DeleteUser(APIContext& ctx) {
  const std::string user_id(ctx.Param("userId"));
  UserHandlersLog().Infof("Attempt to delete user ID {}\n", user_id);
  User user;
  if (!user.GetById(user_id)) return ctx.HandleError(kNoUserDetail, 404);
  if (!HandleOrgOwnership(ctx, user.OrgID)) return;
  // Sessions go first: a user whose sessions could not be ended is kept, so that no session
  // outlives its user and the deletion can be tried again.
  if (auto st = EndAPISession(user); !st) {
    UserHandlersLog()
        .WithError(st.error().message)
        .Error("Could not delete API session for deleted user");
    return ctx.HandleError("Could not delete the user's sessions", 500);
  }
  if (auto st = FlushDashboardSessions(user); !st) {
    UserHandlersLog()
        .WithError(st.error().message)
        .Error("Could not delete dashboard sessions for deleted user");
    return ctx.HandleError("Could not delete the user's sessions", 500);
  }
  if (!user.Delete()) return ctx.HandleError("Could not delete the user", 400);
  UserHandlersLog().Infof("User ({}) has been deleted and removed.\n", user_id);
  ctx.HandleOK("User deleted");
}

}  // namespace orv::dashboard::users::api
