// The user-group store: "orv_analytics_usergroups", and the copy of a group's rights on its
// members in "orv_analytics_users".
#include "dashboard/users/notices.hpp"
#include "dashboard/users/store_access.hpp"
#include "dashboard/users/user_group.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::users {
namespace {

using docstore::Document;

auto UserGroupStoreLog() { return orv::log::Get().WithField("prefix", "usergroups"); }

}  // namespace

Status UserGroup::GetById(std::string_view id) {
  auto oid = record::ObjectId::FromHex(id);
  // A malformed id is refused before the store is opened, and so does not pass through
  // StoreFailure.
  if (!record::ObjectId::IsHex(id) || !oid) {
    return Fail("group id is not 24 hexadecimal digits");
  }
  auto coll = OpenCollection(kUserGroupsCollection);
  // A failure to open the collection is folded into the look-up's result, so one check below
  // covers opening, finding and decoding.
  auto doc = coll ? (*coll)->FindOne(Document{{"_id", *oid}})
                  : Result<Document>(std::unexpected(coll.error()));
  Status st = doc ? LoadRecord(*doc, *this) : Status(std::unexpected(doc.error()));
  if (!st) {
    UserGroupStoreLog().WithError(st.error().message).Error("Failure in user group lookup");
    return StoreFailure(st.error());
  }
  return Ok();
}

Status UserGroup::Add() {
  auto coll = OpenCollection(kUserGroupsCollection);
  auto id = coll ? (*coll)->InsertOne(docstore::ToDocument(*this))
                 : Result<docstore::Value>(std::unexpected(coll.error()));
  if (!id) {
    UserGroupStoreLog().WithError(id.error().message).Error("Insert failed for user group");
    return StoreFailure(id.error());
  }
  // An empty Id is left out of the inserted document, so the answer is where such a group learns
  // its id.
  if (id->type() == docstore::Type::kObjectId) Id = id->AsObjectId();
  NotifyUI("info", "New user group added: " + Name, OrgID);
  return Ok();
}

Status UserGroup::Update() {
  // Starting from "not found" makes a group without a valid id fail like one that is not stored,
  // without opening a collection.
  Result<docstore::UpdateResult> done = std::unexpected(docstore::NotFoundError());
  if (Id.Valid()) {
    auto coll = OpenCollection(kUserGroupsCollection);
    done = coll ? (*coll)->ReplaceOne(Document{{"_id", Id}}, docstore::ToDocument(*this))
                : Result<docstore::UpdateResult>(std::unexpected(coll.error()));
  }
  if (!done) {
    UserGroupStoreLog().WithError(done.error().message).Error("Update failed for user group");
    return StoreFailure(done.error());
  }
  // Runs only once the group is replaced. An error from here therefore means that the group
  // already has its new content while the update of its members failed.
  return UpdateUsersWithNewConfig();
}

Status UserGroup::UpdateUsersWithNewConfig() {
  // The organisation is part of the match: a user of org2 who names a group of org1 keeps its own
  // stored rights. Users hold the group id as hexadecimal text, hence Hex().
  const Document members{{"orgid", OrgID}, {"groupid", Id.Hex()}};
  // Sets the one field and leaves the rest of each member, such as its access key, as stored.
  const Document set_rights{{"$set", Document{{"rights", docstore::EncodeBsonValue(Rights)}}}};
  auto coll = OpenCollection(kUsersCollection);
  Result<docstore::UpdateResult> done =
      coll ? (*coll)->UpdateMany(members, set_rights)
           : Result<docstore::UpdateResult>(std::unexpected(coll.error()));
  if (!done) {
    UserGroupStoreLog()
        .WithError(done.error().message)
        .Error("Update failed while updating rights of users");
    return StoreFailure(done.error());
  }
  return Ok();  // a group without members is no failure
}

Status UserGroup::Delete() {
  // As in Update(), a group without a valid id ends as "not found".
  Result<std::int64_t> done = std::unexpected(docstore::NotFoundError());
  if (Id.Valid()) {
    auto coll = OpenCollection(kUserGroupsCollection);
    done = coll ? (*coll)->DeleteOne(Document{{"_id", Id}})
                : Result<std::int64_t>(std::unexpected(coll.error()));
  }
  if (!done) {
    UserGroupStoreLog().WithError(done.error().message).Error("Delete failed");
    return StoreFailure(done.error());
  }
  // Sent only after the delete succeeded; the name and organisation come from this object, so load
  // the group before deleting it.
  NotifyUI("warning", "User group removed: " + Name, OrgID);
  return Ok();
}

Status UserGroups::Get(std::string_view org_id) {
  Document filter;
  // With no organisation the filter stays empty and matches every group.
  if (!org_id.empty()) filter.Append("orgid", std::string(org_id));
  auto coll = OpenCollection(kUserGroupsCollection);
  auto docs =
      coll ? (*coll)->Find(filter) : Result<std::vector<Document>>(std::unexpected(coll.error()));
  // Collected apart from Groups, so one record that cannot be decoded fails the call and leaves
  // the earlier list as it was.
  std::vector<UserGroup> found;
  Status st = docs ? Ok() : Status(std::unexpected(docs.error()));
  if (docs) {
    for (const auto& doc : *docs) {
      UserGroup g;
      st = LoadRecord(doc, g);
      if (!st) break;
      found.push_back(std::move(g));
    }
  }
  if (!st) {
    UserGroupStoreLog().WithError(st.error().message).Error("Failure in users lookup");
    return StoreFailure(st.error());
  }
  Groups = std::move(found);
  return Ok();
}

}  // namespace orv::dashboard::users
