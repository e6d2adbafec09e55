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
