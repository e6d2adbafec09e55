/*
 * Supplies the checks and field steps that the handlers go through before they store a user or a
 * group. A check that takes the request context writes the error answer itself, so a handler has
 * nothing left to do but return when it gets false. The field helpers work the other way round:
 * they overwrite what a decoded body may have set, so they have to run after decoding and before
 * the store is written.
 */
#include "dashboard/users/api/common.hpp"

#include "dashboard/access/audit_log.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/users/rights.hpp"
#include "dashboard/users/user_group.hpp"
#include "dashboard/web/api_model.hpp"
#include "dashboard/web/input_helpers.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::users::api {
namespace {

auto CommonLog() { return orv::log::Get().WithField("prefix", "users"); }

}  // namespace

const User* Caller(const web::Context& ctx) {
  return ctx.Session ? &ctx.Session->UserData : nullptr;
}

bool ValidateUserObject(web::Context& ctx, std::string_view body) {
  auto check = web::ApiModel{"./schemas/user.json"}.IsJsonValid(body);
  if (check.valid) return true;
  // Without findings there is nothing to list in the answer, so a plain error replaces the
  // validation form.
  if (!check.errors.empty()) {
    ctx.HandleValidationError("User object validation failed.", 400, web::ErrorTexts(check.errors));
  } else {
    ctx.HandleError("User object validation failed, most likely malformed input", 400);
  }
  return false;
}

bool ValidateUserPassword(web::Context& ctx, std::string_view password) {
  auto check = web::ValidatePassword(password, "./schemas/password.json");
  if (check.valid) return true;
  ctx.HandleValidationError("User password validation failed.", 400, web::ErrorTexts(check.errors));
  return false;
}

bool UserExistsForOrg(std::string_view email, std::string_view org_id) {
  Users users;
  if (!users.Get(org_id)) {
    CommonLog().Error("Could not search users when checking for existing User email");
    return true;
  }
  for (const auto& u : users.List) {
    if (u.EmailAddress == email) {
      CommonLog().Warning("User email already exists for this Org");
      return true;
    }
  }
  return false;
}

bool CheckOrgExists(web::Context& ctx, std::string_view org_id) {
  return web::CheckOrgExists(ctx, org_id, [](std::string_view id) {
    OrganisationDocument org;
    return org.GetById(id).has_value();
  });
}

std::optional<std::string> StringMember(std::string_view body, std::string_view name) {
  auto j = record::ParseJson(body);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find(std::string(name));
  // A missing member, a null and "" all come back as the empty text, so a caller cannot tell them
  // apart; {"password":5} gives nullopt instead.
  if (it == j->end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void KeepServerManagedFields(const User& stored, User& updated) {
  updated.Password = stored.Password;
  updated.AccessKey = stored.AccessKey;
  updated.PWHistory = stored.PWHistory;
  updated.PasswordUpdated = stored.PasswordUpdated;
  updated.LastLoginDate = stored.LastLoginDate;
  updated.CreatedAt = stored.CreatedAt;
}

void ClearServerManagedFields(User& created) {
  // Copying from a default-constructed user resets each managed field to its initial value, so a
  // field added to the helper is cleared here too.
  KeepServerManagedFields(User{}, created);
  created.Id = ObjectId();
}

bool CheckGrantByCaller(web::Context& ctx, const User& caller, const UserPermissionObject& before,
                        const UserPermissionObject& wanted) {
  auto own = caller.Permissions();
  // If the caller's own rights cannot be determined, that error takes the same path as a refused
  // grant: it is logged and answered with 403.
  Status st = own ? CheckGrant(caller.IsAdmin(), *own, before, wanted)
                  : Status(std::unexpected(own.error()));
  if (st) return true;
  CommonLog()
      .WithError(st.error().message)
      .Error("Refused a grant of permissions beyond the caller's");
  ctx.HandleError(kNoEscalation, 403);
  return false;
}

void RecordAuditDiff(web::Context& ctx, const std::string& old_json, const std::string& new_json) {
  access::PutAuditDiffToReqCtx(ctx, old_json, new_json);
}

}  // namespace orv::dashboard::users::api
