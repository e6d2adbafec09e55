// The developer record's store operations on "portal_developers", and the organisation's
// developer quota.
#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/users/store_access.hpp"
#include "lib/log/logger.hpp"
#include "dashboard/portal/search_text.hpp"
#include "platform/docstore/query/regex.hpp"
#include "platform/docstore/record_bson.hpp"

namespace orv::dashboard::portal {
namespace {

using docstore::Document;

auto DeveloperStoreLog() { return orv::log::Get().WithField("prefix", "portal"); }

// Errors from opening the collection and from the query are passed on unchanged, so the caller can
// still recognise not found. Nothing has been written to `into` by then.
Status FindDeveloper(const Document& filter, PortalDeveloper& into) {
  auto coll = services::OpenCollection(kDevelopersCollection);
  if (!coll) return std::unexpected(coll.error());
  auto doc = (*coll)->FindOne(filter);
  if (!doc) return std::unexpected(doc.error());
  return services::LoadRecord(*doc, into);
}

// The developer of that id read straight from its stored bytes, which the store answers
// without a read while its file is unchanged; nullopt where that read would wait or fails,
// and the caller reads through FindDeveloper.
std::optional<Status> FindDeveloperByIdWithoutWaiting(const ObjectId& id, PortalDeveloper& into) {
  auto coll = services::OpenCollection(kDevelopersCollection);
  if (!coll) return std::nullopt;
  auto found = (*coll)->FindBsonSharedByIdWithoutWaiting(docstore::Value(id));
  if (!found) return std::nullopt;
  // An empty answer is a definite miss, not a reason to fall back: it comes back as a filled
  // optional holding the not-found error, and no second read follows.
  if ((*found)->empty()) return std::unexpected(docstore::NotFoundError());
  // Decoding goes into a local record that is moved over only on success, so bytes that fail to
  // decode leave the caller's record as it was. The decode error is final too and causes no second
  // read.
  PortalDeveloper read;
  if (auto st = docstore::FromBsonBytes((*found)->front(), read); !st) return st;
  into = std::move(read);
  return Ok();
}

}  // namespace

bool PortalDeveloper::GetByEmail(std::string_view org_id, std::string_view email) {
  // The whole address, any letter case, every regular-expression character taken literally.
  Document filter{
      {"org_id", std::string(org_id)},
      {"email", Document{{"$regex", "^" + docstore::QuoteMeta(email) + "$"}, {"$options", "i"}}}};
  auto st = FindDeveloper(filter, *this);
  if (!st) {
    DeveloperStoreLog().Error("Failure in developer lookup: " + std::string(email));
    DeveloperStoreLog().Error(st.error().message);
    services::StoreFailure(st.error());
    return false;
  }
  return true;
}

bool PortalDeveloper::GetById(std::string_view id) {
  auto oid = ObjectId::FromHex(id);
  // A malformed id ends here, with no log entry and no access to the store.
  if (!oid) return false;
  std::optional<Status> read = FindDeveloperByIdWithoutWaiting(*oid, *this);
  // Only nullopt leads to the ordinary query. A filled optional is the answer even when it holds
  // an error.
  Status st = read ? *read : FindDeveloper(Document{{"_id", *oid}}, *this);
  if (!st) {
    DeveloperStoreLog().WithError(st.error().message).Error("Failure in developer lookup");
    services::StoreFailure(st.error());
    return false;
  }
  // This precedes the migration on purpose of order: if MigrateApiKeys writes the record, the time
  // is stored with it. Otherwise the time stays in memory and the next load sets it anew.
  if (PasswordUpdated.IsZero()) PasswordUpdated = Time::Now();
  MigrateApiKeys();
  return true;
}

// Runs at most until Keys has an entry, after which the guard returns early. Subscriptions is left
// in place, so both forms exist afterwards. With P1 -> "K" and P2 -> "K,J", the policy ids are
// visited in order and the result is K -> {P2} and J -> {P2}.
void PortalDeveloper::MigrateApiKeys() {
  if (!Keys.empty() || Subscriptions.empty()) return;
  for (const auto& [policy_id, key_ids] : Subscriptions) {
    // A key listed under several policies ends with the last of them.
    for (auto key : SubscribedKeyIds(key_ids)) Keys[std::string(key)] = {policy_id};
  }
  (void)PortalDBHandler{}.Update(*this);
}

// Not const, because producing the JSON can first fill Keys and write the record to the store.
std::string PortalDeveloper::MarshalJSON() {
  MigrateApiKeys();
  return record::ToJson(*this);
}

int CheckDeveloperPWExpiryDuration(std::string_view developer_id) {
  PortalDeveloper dev;
  if (!dev.GetById(developer_id)) {
    DeveloperStoreLog().Error("Could not get user while updating password maximum lifetime");
    // The lookup may fail at different stages, so the record is reset to a blank one. Its id is
    // unset, so the Update below finds no document and creates none.
    dev = PortalDeveloper{};
  }
  const int configured = config::Global()->Security.UserPasswordMaxDays;
  if (configured > 0) {
    // The configured limit replaces the developer's own value and is returned even if the write
    // fails. With a setting of 0 nothing is written and the developer's own value is returned.
    dev.PasswordMaxDays = configured;
    if (!PortalDBHandler{}.Update(dev)) {
      DeveloperStoreLog().Error("Could not update user password maximum lifetime");
    }
  }
  return dev.PasswordMaxDays;
}

bool ReserveDeveloperPlace(std::string_view org_id) {
  if (org_id.empty()) {
    DeveloperStoreLog().Warning("Superuser access: Quotas bypassed");
    return true;
  }
  users::OrganisationDocument org;
  // An organisation that cannot be read does not block the sign-up, whereas a store failure after
  // a quota is known refuses it.
  if (!org.GetById(org_id)) return true;
  if (org.DeveloperQuota == 0) {
    DeveloperStoreLog().Warning("No developer quota set - bypassing");
    org.IncrementDeveloperCount();
    DeveloperStoreLog().Info("Updated dev count");
    return true;
  }
  // The test and the increment are one store operation: the count is raised only while it is
  // below the quota (a count never written counts as 0).
  auto coll = services::OpenCollection(users::kOrganisationsCollection);
  if (!coll) {
    services::StoreFailure(coll.error());
    return false;
  }
  docstore::FindAndModifyRequest req;
  // With a quota of 5, a count of 4 matches and becomes 5, and the next request matches nothing.
  // The $exists branch is needed because $lt does not match an absent field; $inc then creates the
  // count at 1.
  req.query = Document{
      {"_id", org.Id},
      {"$or", docstore::Array{Document{{"developer_count", Document{{"$lt", org.DeveloperQuota}}}},
                              Document{{"developer_count", Document{{"$exists", false}}}}}}};
  req.update = Document{{"$inc", Document{{"developer_count", std::int32_t{1}}}}};
  auto reserved = (*coll)->FindAndModify(req);
  if (!reserved) {
    // Not found means that no document met the condition, the ordinary result of a full quota, so
    // it is refused without being reported as a store failure.
    if (!docstore::IsNotFound(reserved.error())) services::StoreFailure(reserved.error());
    return false;
  }
  DeveloperStoreLog().Info("Updated dev count");
  return true;
}

void DecrementDeveloperCount(std::string_view org_id) {
  // ReserveDeveloperPlace raised no count for an empty id, so there is none to lower.
  if (org_id.empty()) return;
  users::OrganisationDocument org;
  if (!org.GetById(org_id)) return;
  org.DecrementDeveloperCount();
  DeveloperStoreLog().Info("Updated dev count");
}

// Counting and writing are two separate operations, so a reservation taken between them would be
// overwritten by $set. That is why this belongs at start, before sign-ups arrive.
void ReconcileDeveloperCounts() {
  users::ApiRegister orgs;
  if (!orgs.GetOrganisations()) return;  // logged by the read
  auto developers = services::OpenCollection(kDevelopersCollection);
  auto organisations = services::OpenCollection(users::kOrganisationsCollection);
  if (!developers || !organisations) {
    DeveloperStoreLog().Error("Could not open the store to check the developer counts");
    return;
  }
  for (const auto& org : orgs.Organisations) {
    // Developers hold their organisation as a hex string, while the organisation's own _id is an
    // ObjectId, hence the conversion in one query and not in the other.
    auto stored = (*developers)->Count(Document{{"org_id", org.Id.Hex()}});
    if (!stored) {
      services::StoreFailure(stored.error());
      DeveloperStoreLog().WithError(stored.error().message).Error("Could not count developers");
      // The first store error ends the whole run. Organisations handled earlier keep their
      // corrected counts and the rest keep their old ones.
      return;
    }
    if (*stored == org.DeveloperCount) continue;
    auto set = (*organisations)
                   ->UpdateOne(Document{{"_id", org.Id}},
                               Document{{"$set", Document{{"developer_count", *stored}}}});
    if (!set) {
      services::StoreFailure(set.error());
      DeveloperStoreLog().WithError(set.error().message).Error("Could not correct developer count");
      return;
    }
    DeveloperStoreLog().Warningf("Developer count of organisation {} corrected from {} to {}",
                                 org.Id.Hex(), org.DeveloperCount, *stored);
  }
}

bool PortalDevelopers::Search(std::string_view org_id, std::string_view query) {
  // The length is checked before the filter is built, so an overlong query reaches neither the
  // pattern nor the store, and Developers keeps its contents.
  if (query.size() > kMaxSearchText) return false;
  Document filter{{"email", LiteralSubstringCondition(query)}};
  if (!org_id.empty()) filter.Append("org_id", std::string(org_id));
  auto coll = services::OpenCollection(kDevelopersCollection);
  auto docs =
      coll ? (*coll)->Find(filter) : Result<std::vector<Document>>(std::unexpected(coll.error()));
  // An error from opening or from the query is carried along as the result, so all three steps,
  // decoding included, share the one failure branch below.
  Result<std::vector<PortalDeveloper>> found =
      docs ? detail::DecodeAll<PortalDeveloper>(*docs)
           : Result<std::vector<PortalDeveloper>>(std::unexpected(docs.error()));
  if (!found) {
    DeveloperStoreLog().Error("Search failed");
    DeveloperStoreLog().Error(found.error().message);
    services::StoreFailure(found.error());
    return false;
  }
  // Assigned only after every document decoded, so a failed search leaves the earlier result
  // intact.
  Developers = std::move(*found);
  return true;
}

}  // namespace orv::dashboard::portal
