// The user store: look-ups and writes on "orv_analytics_users".
#include <fmt/format.h>

#include "dashboard/users/notices.hpp"
#include "dashboard/users/password.hpp"
#include "dashboard/users/store_access.hpp"
#include "dashboard/users/user.hpp"
#include "lib/log/logger.hpp"
#include "platform/docstore/query/regex.hpp"

namespace orv::dashboard::users {
namespace {

using docstore::Document;
using docstore::Value;

auto UserStoreLog() { return orv::log::Get().WithField("prefix", "users"); }

// The whole address, any letter case, every regular-expression character taken literally.
Value EmailMatch(std::string_view email) {
  std::string whole = "^";
  whole += docstore::QuoteMeta(email);
  whole += '$';
  return Document{{"$regex", std::move(whole)}, {"$options", "i"}};
}

// Finds and decodes every match, or fails as a whole: one undecodable record discards the rest.
// Errors go back unlogged, since ListInto() logs them with the text of its own caller.
Result<std::vector<User>> FindUsers(const Document& filter) {
  auto coll = OpenCollection(kUsersCollection);
  if (!coll) return std::unexpected(coll.error());
  auto docs = (*coll)->Find(filter);
  if (!docs) return std::unexpected(docs.error());
  std::vector<User> out;
  out.reserve(docs->size());
  for (const auto& doc : *docs) {
    User u;
    auto st = LoadRecord(doc, u);
    if (!st) return std::unexpected(st.error());
    out.push_back(std::move(u));
  }
  return out;
}

// Like FindUsers(), leaves logging and StoreFailure() to the look-up that calls it, which knows
// what was searched for.
Status FindUser(const Document& filter, User& into) {
  auto coll = OpenCollection(kUsersCollection);
  if (!coll) return std::unexpected(coll.error());
  auto doc = (*coll)->FindOne(filter);
  if (!doc) return std::unexpected(doc.error());
  return LoadRecord(*doc, into);
}

Status ListInto(Users& users, const Document& filter, std::string_view failure) {
  auto found = FindUsers(filter);
  if (!found) {
    UserStoreLog().WithError(found.error().message).Error(failure);
    return StoreFailure(found.error());
  }
  // Replaced only on success, so a failed look-up keeps the earlier list. Pages is not touched
  // here.
  users.List = std::move(*found);
  return Ok();
}

}  // namespace

Status Users::Get(std::string_view org_id) {
  Document filter;
  // An empty organisation adds no condition and so lists everyone, unlike
  // GetUsersByEmailAndOrgID(), where it is a value to match.
  if (!org_id.empty()) filter.Append("orgid", std::string(org_id));
  return ListInto(*this, filter, "Failure in users lookup");
}

Status Users::Search(std::string_view org_id, std::string_view query) {
  // The caller's text is searched for as text, never run as a pattern of its own.
  Document filter{
      {"emailaddress", Document{{"$regex", docstore::QuoteMeta(query)}, {"$options", "i"}}}};
  // Narrows the same filter, so both conditions must hold: "x.com" within org2 finds nobody when
  // its only user is at y.org.
  if (!org_id.empty()) filter.Append("orgid", std::string(org_id));
  return ListInto(*this, filter, "Search failed");
}

Status Users::GetUsersByEmail(std::string_view email) {
  return ListInto(*this, Document{{"emailaddress", EmailMatch(email)}}, "Search failed");
}

Status Users::GetUsersByEmailAndOrgID(std::string_view email, std::string_view org_id) {
  // The organisation is in the filter even when empty, which then matches only users stored with
  // an empty one.
  return ListInto(*this,
                  Document{{"emailaddress", EmailMatch(email)}, {"orgid", std::string(org_id)}},
                  "Search failed");
}

Status User::GetById(std::string_view id) {
  auto oid = ObjectId::FromHex(id);
  // Refused here, a malformed id costs no query and is not reported as a store failure.
  if (!ObjectId::IsHex(id) || !oid) {
    UserStoreLog().Errorf("userId `{}` is not in required ObjectIdHex format", id);
    return Fail(fmt::format("userId `{}` is not in required ObjectIdHex format", id));
  }
  UserStoreLog().Debugf("Lookup by UserID ({})\n", id);
  auto st = FindUser(Document{{"_id", *oid}}, *this);
  if (!st) {
    UserStoreLog().Errorf("Failure in user lookup by id ({}). Error: '{}'", id, st.error().message);
    return StoreFailure(st.error());
  }
  // A password whose time was never kept counts as set now; a user without a password keeps
  // the zero time, so that every read shows the same.
  if (PasswordUpdated.IsZero() && !Password.empty()) PasswordUpdated = Time::Now();
  return Ok();
}

Status User::GetByEmail(std::string_view email) {
  // One address may exist in several organisations. This takes whichever record FindOne returns,
  // so use GetByEmailAndOrgID() when the organisation matters.
  auto st = FindUser(Document{{"emailaddress", EmailMatch(email)}}, *this);
  if (!st) {
    UserStoreLog().Errorf("Failure in user lookup: {}. Error: '{}'", email, st.error().message);
    return StoreFailure(st.error());
  }
  return Ok();
}

Status User::GetByEmailAndOrgID(std::string_view email, std::string_view org_id) {
  auto st = FindUser(Document{{"emailaddress", EmailMatch(email)}, {"orgid", std::string(org_id)}},
                     *this);
  if (!st) {
    UserStoreLog().Errorf("Failure in user lookup: {}. Error: '{}'", email, st.error().message);
    return StoreFailure(st.error());
  }
  return Ok();
}

Status User::GetByAccessKey(std::string_view key) {
  // Revoked users are stored with an empty key, so an empty search would find one of them.
  if (key.empty()) return std::unexpected(docstore::NotFoundError());
  auto st = FindUser(Document{{"accesskey", std::string(key)}}, *this);
  if (!st) {
    // The key is a credential: only the error is logged.
    UserStoreLog().Errorf("Failure in user lookup by key . Error: '{}'", st.error().message);
    return StoreFailure(st.error());
  }
  return Ok();
}

Status User::Add() {
  // Comes before the checks, so a refused Add() still leaves a new key in this object, though
  // nothing was stored.
  GenerateApiKey();
  if (Password.empty()) {
    UserStoreLog().Warning("User password is empty! Please reset!");
  } else {
    // Password holds the caller's plain password until it is hashed; it never reaches the
    // store in that form.
    std::string plain = std::move(Password);
    // A moved-from string may still hold text. Clearing it keeps the plain password out of the
    // record on each early return below.
    Password.clear();
    if (auto st = CheckNewPasswordLength(plain); !st) return st;
    // Needs the plain text, as the hash step after it does; that is why both work from the local
    // copy. The refusal text also covers a hash failure inside the history check.
    if (!CheckUserPasswordHistory(plain)) return Fail("Password used too recently");
    if (!SetPasswordHash(plain)) return Fail("Password hash failed!");
  }
  // Set here whatever the caller filled in, and only once the password was accepted.
  CreatedAt = Time::Now();

  auto coll = OpenCollection(kUsersCollection);
  Result<Value> id = coll ? (*coll)->InsertOne(docstore::ToDocument(*this))
                          : Result<Value>(std::unexpected(coll.error()));
  if (!id) {
    UserStoreLog().WithError(id.error().message).Error("Insert failed for user");
    return StoreFailure(id.error());
  }
  // The record left its empty id out of the document, so the id is taken from the store's answer.
  // Update() and Delete() need it.
  if (id->type() == docstore::Type::kObjectId) Id = id->AsObjectId();
  NotifyUI("info", "New user added: " + EmailAddress, OrgID);
  return Ok();
}

Status User::Update() {
  // Stands as the result when the id is not valid, so a user never stored fails as "not found"
  // without a query.
  Result<docstore::UpdateResult> done = std::unexpected(docstore::NotFoundError());
  if (Id.Valid()) {
    auto coll = OpenCollection(kUsersCollection);
    // The whole record is written, not just what changed. Load the user first, or fields left at
    // their defaults overwrite the stored ones.
    done = coll ? (*coll)->ReplaceOne(Document{{"_id", Id}}, docstore::ToDocument(*this))
                : Result<docstore::UpdateResult>(std::unexpected(coll.error()));
  }
  if (!done) {
    UserStoreLog().WithError(done.error().message).Error("Update failed for user");
    return StoreFailure(done.error());
  }
  return Ok();
}

Status User::Delete() {
  Result<std::int64_t> done = std::unexpected(docstore::NotFoundError());
  if (Id.Valid()) {
    auto coll = OpenCollection(kUsersCollection);
    // Only the id selects the user; the address and organisation in this object serve the notice
    // below and should be loaded beforehand.
    done = coll ? (*coll)->DeleteOne(Document{{"_id", Id}})
                : Result<std::int64_t>(std::unexpected(coll.error()));
  }
  if (!done) {
    UserStoreLog().WithError(done.error().message).Error("Delete failed");
    return StoreFailure(done.error());
  }
  NotifyUI("warning", "User removed: " + EmailAddress, OrgID);
  return Ok();
}

}  // namespace orv::dashboard::users
