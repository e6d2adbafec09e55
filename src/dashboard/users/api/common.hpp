#pragma once
// Steps shared by the user, group and organisation handlers of the management and admin APIs.
#include <optional>
#include <string>
#include <string_view>

#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/org_ownership.hpp"

namespace orv::dashboard::users::api {

// Answers the user handlers share.
inline constexpr std::string_view kNoUserDetail = "Could not retrieve user detail";
inline constexpr std::string_view kUpdateFailed = "Failed to update User object to DB";

// The signed-in user of the request's session; nullptr when there is none.
const User* Caller(const web::Context& ctx);

using web::HandleOrgOwnership;

// Checks a user body against "./schemas/user.json"; answers 400 when it fails.
bool ValidateUserObject(web::Context& ctx, std::string_view body);

// Checks a dashboard user's new password against "./schemas/password.json"; answers 400
// "User password validation failed." with the policy's findings when it fails.
bool ValidateUserPassword(web::Context& ctx, std::string_view password);

// Whether a user of the organisation (of every organisation when empty) has exactly this
// address; a failed read counts as taken.
bool UserExistsForOrg(std::string_view email, std::string_view org_id);

// The organisation check of user bodies (`CheckOrgExists` on the organisation store).
bool CheckOrgExists(web::Context& ctx, std::string_view org_id);

// The string member `name` of a JSON object body; nullopt when the body is no JSON object
// or the member holds something else than a text. A missing member is the empty text.
std::optional<std::string> StringMember(std::string_view body, std::string_view name);

// Server-managed fields of a user that a request body never sets.
void KeepServerManagedFields(const User& stored, User& updated);
// The same fields, cleared on a user made from a request body.
void ClearServerManagedFields(User& created);

// Answers 403 when the caller may not give `wanted` (compared with `before`, and with the
// rights of a group the user is moved into).
bool CheckGrantByCaller(web::Context& ctx, const User& caller, const UserPermissionObject& before,
                        const UserPermissionObject& wanted);

// Records the audit difference between two JSON forms ("null" for none).
void RecordAuditDiff(web::Context& ctx, const std::string& old_json, const std::string& new_json);

}  // namespace orv::dashboard::users::api
