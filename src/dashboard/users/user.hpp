#pragma once
// A dashboard user: a person who signs in to the management server, or a tool that calls the
// management API with the user's personal access key.
//
// The JSON form (answers, the copy inside a stored session, audit differences) never holds
// the password hash nor the password history; the stored form holds both.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "dashboard/users/schema_model.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::users {

using config::UserPermissionObject;
using record::ObjectId;
using record::Time;

// What the ownership rule reads of an API definition (or of its listing record).
struct ApiOwnership {
  ObjectId Id;  // the definition's object id
  std::string OrgID;
  std::vector<ObjectId> UserOwners;
  std::vector<ObjectId> UserGroupOwners;
};

struct User {
  SchemaModel ApiModel;
  std::string FirstName;
  std::string LastName;
  std::string EmailAddress;  // the login name
  std::string Password;      // bcrypt hash; empty when no password was ever set
  std::string OrgID;
  bool Active = false;
  ObjectId Id;
  std::string AccessKey;  // also the token of the user's API session; empty while revoked
  UserPermissionObject Rights;
  std::string GroupID;
  int PasswordMaxDays = 0;  // 0 or less: no limit
  Time PasswordUpdated;
  std::vector<std::string> PWHistory;  // earlier hashes, oldest first
  Time LastLoginDate;
  Time CreatedAt;

  // ---- rules that need no store -------------------------------------------------------

  // Gives the user a new access key (kept in the record until it is written) and returns it.
  std::string GenerateApiKey();

  // Hashes a new password into the record and stamps the password time. On failure the
  // record is unchanged.
  bool SetPasswordHash(std::string_view password);
  bool IsPasswordCorrect(std::string_view password) const;

  // With security.enforce_password_history N > 0: refuses a password that matches one of
  // the remembered hashes, otherwise remembers it (keeping at most N, dropping one at a time).
  bool CheckUserPasswordHistory(std::string_view password);

  // Only a user outside any group whose rights give "IsAdmin" the level "admin".
  bool IsAdmin() const;

  // The key of the user's list of dashboard sessions.
  std::string SessionID() const;

  // The JSON form: "created_at" falls back to the time inside the id when never set.
  std::string MarshalJSON() const;

  // ---- the store (collection "orv_analytics_users") -----------------------------------
  // Look-ups replace the whole record by the stored user. E-mail addresses match without
  // regard to letter case.

  Status GetById(std::string_view id);  // 24 hexadecimal digits
  Status GetByEmail(std::string_view email);
  Status GetByEmailAndOrgID(std::string_view email, std::string_view org_id);
  Status GetByAccessKey(std::string_view key);

  // Stores a new user: a new access key; `Password`, when set, holds the plain password
  // chosen by the caller, which passes the history check and is replaced by its hash; the
  // creation time. The record gets the id the store assigned.
  Status Add();
  // Replaces the stored user of `Id` by the whole record.
  Status Update();
  Status Delete();

  // ---- rules that read the user's group -------------------------------------------------

  // The maximum password age in days (the setting, else the group's), stored on the user.
  int GetPWExpiryDuration();
  // The group's rights for a group member, the user's own otherwise.
  Result<UserPermissionObject> Permissions() const;
  // The same without a copy: the user's own rights, or the group's read into `group_rights`.
  Result<const UserPermissionObject*> PermissionsIn(UserPermissionObject& group_rights) const;
  // A member is active only while its group exists and is active.
  bool IsActive() const;

  // Whether the user may act on an API definition with these owners (always, with
  // ownership off or for an administrator); the error says why not.
  Status IsAPIOwner(const ApiOwnership& api) const;
  // Whether IsAPIOwner allows every definition, whatever its owners (ownership off, or an
  // administrator): a list need not ask it of each one.
  bool OwnsEveryApi() const;
};

ORV_RECORD(User, (ApiModel, "api_model", BsonSkip()), (FirstName, "first_name", Bson("firstname")),
           (LastName, "last_name", Bson("lastname")),
           (EmailAddress, "email_address", Bson("emailaddress")),
           (Password, "password", JsonSkip() | Bson("password")), (OrgID, "org_id", Bson("orgid")),
           (Active, "active"), (Id, "id", Bson("_id") | BsonOmitEmpty()),
           (AccessKey, "access_key", Bson("accesskey")),
           (Rights, "user_permissions", NullWhenEmpty() | Bson("rights")),
           (GroupID, "group_id", Bson("groupid")),
           (PasswordMaxDays, "password_max_days", Bson("passwordmaxdays")),
           (PasswordUpdated, "password_updated", Bson("passwordupdated")),
           (PWHistory, "PWHistory", JsonSkip() | Bson("pwhistory")),
           (LastLoginDate, "last_login_date", Bson("lastlogindate")),
           (CreatedAt, "created_at", Bson("createdat")));

// A list of users as the list answers write it.
struct Users {
  std::vector<User> List;
  int Pages = 0;

  // The users of the organisation; of every organisation when `org_id` is empty.
  Status Get(std::string_view org_id);
  // Users whose address contains `query` (as text, any letter case), within the organisation
  // when `org_id` is not empty.
  Status Search(std::string_view org_id, std::string_view query);
  Status GetUsersByEmail(std::string_view email);
  // Only users without an organisation when `org_id` is empty.
  Status GetUsersByEmailAndOrgID(std::string_view email, std::string_view org_id);
};
ORV_RECORD(Users, (List, "users", NullWhenEmpty()), (Pages, "pages"));

// Reads a user from a request body: every member of the JSON form except the password hash
// and the creation time.
Status UserFromJSON(std::string_view text, User& into);

// The user as an answer shows it to `viewer`: the access key only to the user it belongs to.
User UserForViewer(const User& user, const User* viewer);

// The text that stands for a credential an answer does not show.
inline constexpr std::string_view kHiddenValue = "<hidden>";

}  // namespace orv::dashboard::users
