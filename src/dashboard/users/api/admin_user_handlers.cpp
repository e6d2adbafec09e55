// The admin API's user routes (/admin/users/).
#include "dashboard/users/api/common.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "dashboard/users/api/sessions.hpp"
#include "dashboard/users/password.hpp"
#include "dashboard/web/request_body.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"

namespace orv::dashboard::users::api {
namespace {

auto AdminUserHandlersLog() { return orv::log::Get().WithField("prefix", "admin-users"); }


// Reads, checks and decodes a user body; answers and gives false when it cannot.
bool DecodeUserBody(AdminContext& ctx, User& into) {
  const std::string& body = ctx.Request().body;
  // The check works on the raw text and writes its own answer on failure, so callers just return
  // when this function gives false.
  if (!ValidateUserObject(ctx, body)) return false;
  return web::ReadAndDecodeRequestBody(ctx, into, UserFromJSON, AdminUserHandlersLog());
}

// Shared by both reset-password actions. It changes the stored user and does not touch running
// sessions, so those keep the rights they were created with.
void SetResetPw(AdminContext& ctx, bool allow) {
  User user;
  if (!user.GetById(ctx.Param("userId"))) return ctx.HandleError(kNoUserDetail, 404);
  // A copy taken before the rights change, needed as the old side of the audit entry.
  const User before = user;
  if (allow) {
    // A user with no rights gets IsAdmin first, so an empty map becomes IsAdmin plus
    // ResetPassword. A user with {"apis":"read"} just gains ResetPassword.
    if (user.Rights.empty()) user.Rights = {{"IsAdmin", "admin"}};
    user.Rights["ResetPassword"] = "admin";
  } else {
    // Erasing a right that is not there does nothing, so disallowing twice succeeds both times.
    user.Rights.erase("ResetPassword");
  }
  if (!user.Update()) {
    AdminUserHandlersLog().Error(kUpdateFailed);
    return ctx.HandleError(kUpdateFailed, 403);
  }
  RecordAuditDiff(ctx, before.MarshalJSON(), user.MarshalJSON());
  ctx.HandleExtendedOK("User updated",
                       record::ParseJsonOrThrow(UserForViewer(user, nullptr).MarshalJSON()));
}

}  // namespace

// Checks run from the body to the organisation to the email address, and nothing is written until
// they have all passed. The user is stored before the API session is made, because the session is
// built from the stored copy.
void AdminCreateUser(AdminContext& ctx) {
  User user;
  if (!DecodeUserBody(ctx, user)) return;
  if (!CheckOrgExists(ctx, user.OrgID)) return;
  if (UserExistsForOrg(user.EmailAddress, user.OrgID)) {
    return ctx.HandleError("User email already exists for this Org", 403);
  }
  // Drops what the body claims for fields that the server manages, before the defaults are filled
  // in and the user is stored.
  ClearServerManagedFields(user);
  // Applies when the body names no rights at all. A body with {"apis":"read"} keeps exactly that.
  if (user.Rights.empty()) user.Rights = {{"IsAdmin", "admin"}, {"ResetPassword", "admin"}};
  if (auto st = CheckNewPasswordLength(user.Password); !st) {
    return ctx.HandleError(st.error().message, 400);
  }
  if (!user.Add()) {
    AdminUserHandlersLog().Error("Failed to save new User object to DB");
    return ctx.HandleError("Failed to save new User object to DB", 403);
  }
  // Read back so that the session, the audit entry and the answer all show the user as the store
  // holds it.
  User stored;
  if (!stored.GetById(user.Id.Hex())) {
    AdminUserHandlersLog().Error("Couldn't retreive user session details");
    return ctx.HandleError("Couldn't retrieve user session details", 500);
  }
  if (auto st = CreateAPISession(stored); !st) {
    AdminUserHandlersLog()
        .WithError(st.error().message)
        .Error("Could not create API session for new user");
    return ctx.HandleError("Could not create API session for new user", 500);
  }
  RecordAuditDiff(ctx, "null", stored.MarshalJSON());
  AdminUserHandlersLog().Info("New user session created");
  // Creation is one of the two moments the access key is handed out.
  ctx.HandleExtendedOK(stored.AccessKey, record::ParseJsonOrThrow(stored.MarshalJSON()));
}

void AdminGetUserDetail(AdminContext& ctx) {
  User user;
  if (!user.GetById(ctx.Param("userId"))) return ctx.HandleError(kNoUserDetail, 404);
  // The null viewer stands for the admin API, which is no user, so the access key is shown hidden.
  ctx.WriteJSON(UserForViewer(user, nullptr).MarshalJSON());
}

// Builds the new user from the body, carries over what the server manages, brings the sessions in
// line and then writes the user. The order matters: the session steps need the access key that
// KeepServerManagedFields brings over from the stored user.
void AdminUpdateUser(AdminContext& ctx) {
  const std::string user_id(ctx.Param("userId"));
  const std::string& body = ctx.Request().body;
  if (!ValidateUserObject(ctx, body)) return;
  User old;
  if (!old.GetById(user_id)) return ctx.HandleError(kNoUserDetail, 404);
  User updated;
  if (!web::ReadAndDecodeRequestBody(ctx, updated, UserFromJSON, AdminUserHandlersLog())) return;
  // The password is taken from the raw body apart from the decoded user, because updated carries
  // the stored hash once the managed fields are copied. An empty value means that the password
  // stays as it is.
  auto password = StringMember(body, "password");
  if (!password) {
    AdminUserHandlersLog().Error("Unmarshalling request body failed, malformed");
    return ctx.HandleError("Request body malformed", 403);
  }
  if (!CheckOrgExists(ctx, updated.OrgID)) return;
  // The body may name another id or key. The stored ones replace them here, before any session is
  // touched.
  updated.Id = old.Id;
  KeepServerManagedFields(old, updated);

  bool new_key = false;
  // Runs on the step from inactive to active. Deactivation clears the key, so a user who was
  // switched off usually needs a new one here, and new_key makes the answer show it.
  if (updated.Active && !old.Active) {
    if (old.AccessKey.empty()) {
      updated.GenerateApiKey();
      new_key = true;
    }
    if (auto st = CreateAPISession(updated); !st) {
      AdminUserHandlersLog()
          .WithError(st.error().message)
          .Error("CreateAPISession failed in AdminUpdateUser");
      return ctx.HandleError("Could not re-create API session when update user", 500);
    }
  }
  // Sessions hold their own copy of the rights. When apis goes from read to write, both the
  // dashboard sessions and the API session are rewritten, or they would go on with read.
  if (updated.Active && updated.Rights != old.Rights) {
    if (auto st = UpdateDashboardSessions(updated); !st) {
      AdminUserHandlersLog()
          .WithError(st.error().message)
          .Error("UpdateDashboardSessions failed in AdminUpdateUser");
      return ctx.HandleError("Could not update dashboard sessions when update user", 500);
    }
    if (auto st = CreateAPISession(updated); !st) {
      AdminUserHandlersLog()
          .WithError(st.error().message)
          .Error("UpdateAPISession failed in AdminUpdateUser");
      return ctx.HandleError("Could not update API session when update user", 500);
    }
  }
  // Ends the API session by its key first and clears the key afterwards, since the key is the
  // handle by which the session is found. The next activation then generates a fresh one.
  if (!updated.Active) {
    if (auto st = DeleteSession(updated.AccessKey); !st) {
      AdminUserHandlersLog()
          .WithError(st.error().message)
          .Error("Could not delete api session in AdminUpdateUser");
      return ctx.HandleError("Could not delete API session when update user", 500);
    }
    if (auto st = FlushDashboardSessions(updated); !st) {
      AdminUserHandlersLog()
          .WithError(st.error().message)
          .Error("FlushDashboardSessions failed in AdminUpdateUser");
      return ctx.HandleError("Could not flush dashboard sessions when update user", 500);
    }
    updated.AccessKey.clear();
  }
  const bool password_changed = !password->empty();
  if (password_changed) {
    AdminUserHandlersLog().Warning("Updating user password");
    if (auto st = CheckNewPasswordLength(*password); !st) {
      return ctx.HandleError(st.error().message, 400);
    }
    if (!updated.SetPasswordHash(*password)) {
      return ctx.HandleError("Failed to hash user password", 403);
    }
  }
  // The user is written after the session steps, so a failure in one of them returns with the
  // stored document unchanged.
  if (!updated.Update()) {
    AdminUserHandlersLog().Error(kUpdateFailed);
    return ctx.HandleError(kUpdateFailed, 403);
  }
  // Whoever held the old password is signed out.
  if (password_changed && updated.Active) {
    // Inactive users are left out because their dashboard sessions were already flushed above. The
    // API session stays, as it hangs on the access key and not on the password.
    if (auto st = FlushDashboardSessions(updated); !st) {
      AdminUserHandlersLog()
          .WithError(st.error().message)
          .Error("Could not end the user's sessions");
      return ctx.HandleError("User updated, but the user's sessions could not be ended", 500);
    }
  }
  RecordAuditDiff(ctx, old.MarshalJSON(), updated.MarshalJSON());
  // The full key appears in the answer just when this request generated it. Otherwise the viewer's
  // form hides it.
  const User shown = new_key ? updated : UserForViewer(updated, nullptr);
  ctx.HandleExtendedOK("User updated", record::ParseJsonOrThrow(shown.MarshalJSON()));
}

void AdminAllowResetPw(AdminContext& ctx) { SetResetPw(ctx, true); }
void AdminDisallowResetPw(AdminContext& ctx) { SetResetPw(ctx, false); }

}  // namespace orv::dashboard::users::api
