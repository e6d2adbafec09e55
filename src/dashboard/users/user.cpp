/*
 * Implements the user rules that need no store: keys, password hashing and history, the
 * administrator test, and the JSON forms. Logins and handlers share the record itself, so a
 * password is hashed first and assigned only on success.
 */
#include "dashboard/users/user.hpp"

#include "config/global.hpp"
#include "dashboard/users/access_key.hpp"
#include "dashboard/users/password.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::users {
namespace {

auto UserLog() { return orv::log::Get().WithField("prefix", "users"); }

// "created_at" of the JSON form: the stored time, else the time inside the id.
void FillCreationTime(User& u) {
  // The id carries its own creation second; a user without a valid id keeps the zero time.
  if (u.CreatedAt.IsZero() && u.Id.Valid()) u.CreatedAt = Time::FromUnix(u.Id.UnixSeconds());
}

}  // namespace

std::string User::GenerateApiKey() {
  AccessKey = NewAccessKey();
  return AccessKey;
}

bool User::SetPasswordHash(std::string_view password) {
  auto hash = HashPassword(password);
  if (!hash) {
    UserLog().WithError(hash.error().message).Error("Password hash failed!");
    return false;
  }
  Password = std::move(*hash);
  PasswordUpdated = Time::Now();
  return true;
}

bool User::IsPasswordCorrect(std::string_view password) const {
  return PasswordMatches(Password, password);
}

bool User::CheckUserPasswordHistory(std::string_view password) {
  auto accepted =
      CheckPasswordHistory(PWHistory, password, config::Global()->Security.EnforcePasswordHistory);
  // False therefore means either a reused password or a failed hash; only the latter is logged.
  if (!accepted) {
    UserLog()
        .WithError(accepted.error().message)
        .Error("Password hash failed! cannot store history");
    return false;
  }
  return *accepted;
}

bool User::IsAdmin() const {
  // A group member is never an administrator, even if its own map says so.
  if (!GroupID.empty()) return false;
  auto it = Rights.find("IsAdmin");
  return it != Rights.end() && it->second == "admin";
}

std::string User::SessionID() const {
  if (Id.Valid()) return Id.Hex();
  return OrgID + EmailAddress;
}

std::string User::MarshalJSON() const {
  User out = *this;
  FillCreationTime(out);
  return record::ToJson(out);
}

Status UserFromJSON(std::string_view text, User& into) {
  // The body may carry created_at, so the earlier time is put back, also after a failed parse.
  const Time created = into.CreatedAt;
  auto st = record::FromJson(text, into);
  into.CreatedAt = created;
  return st;
}

User UserForViewer(const User& user, const User* viewer) {
  User out = user;
  FillCreationTime(out);
  bool own = viewer && viewer->Id.Valid() && viewer->Id == user.Id;
  // An empty key stays empty, so a revoked key does not look like a hidden one.
  if (!own && !out.AccessKey.empty()) out.AccessKey = std::string(kHiddenValue);
  return out;
}

}  // namespace orv::dashboard::users
