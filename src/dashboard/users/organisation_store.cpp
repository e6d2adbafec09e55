// The organisation store: "orv_organisations".
#include <fmt/format.h>

#include "dashboard/services/organisation_generation.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/users/store_access.hpp"
#include "lib/log/logger.hpp"
#include "lib/netaddr/domain.hpp"

namespace orv::dashboard::users {
namespace {

using docstore::Document;
using record::ObjectId;

auto OrganisationStoreLog() { return orv::log::Get().WithField("prefix", "organisations"); }

// Reads every document the filter matches, all or nothing: the first one that fails to load ends
// the call with its error and no partial list. Shaping that error with StoreFailure is left to the
// callers.
Result<std::vector<OrganisationDocument>> FindOrganisations(const Document& filter) {
  auto coll = OpenCollection(kOrganisationsCollection);
  if (!coll) return std::unexpected(coll.error());
  auto docs = (*coll)->Find(filter);
  if (!docs) return std::unexpected(docs.error());
  std::vector<OrganisationDocument> out;
  out.reserve(docs->size());
  for (const auto& doc : *docs) {
    // A fresh record per document, so that no member of the previous one can carry over into a
    // document that lacks its key.
    OrganisationDocument org;
    auto st = LoadRecord(doc, org);
    if (!st) return std::unexpected(st.error());
    out.push_back(std::move(org));
  }
  return out;
}

// Replaces the list only after the whole read succeeded; on failure the register keeps what it
// held. Pages is not touched.
Status ReadInto(ApiRegister& reg, const Document& filter) {
  auto found = FindOrganisations(filter);
  if (!found) {
    OrganisationStoreLog().WithError(found.error().message).Error("Failure in users lookup");
    return StoreFailure(found.error());
  }
  reg.Organisations = std::move(*found);
  return Ok();
}

}  // namespace

Status OrganisationDocument::GetById(std::string_view id) {
  auto oid = ObjectId::FromHex(id);
  // Text that is no hexadecimal id is refused with its own message before any store call;
  // well-formed text in another spelling falls to the next check and is answered as not found.
  if (!ObjectId::IsHex(id) || !oid) {
    OrganisationStoreLog().Error("Failure in org lookup");
    OrganisationStoreLog()
        .WithField("org_id", std::string(id))
        .Error("Passed org ID isn't a valid hex");
    return Fail("Passed org ID isn't a valid hex");
  }
  // One spelling per organisation, the one its ids are written in: any other names none.
  if (oid->Hex() != id) {
    OrganisationStoreLog().WithField("org_id", std::string(id)).Error("Failure in org lookup");
    return std::unexpected(docstore::NotFoundError());
  }
  auto coll = OpenCollection(kOrganisationsCollection);
  // A collection that fails to open becomes the result of the lookup, so opening, finding and
  // loading share the one failure path below.
  auto doc = coll ? (*coll)->FindOne(Document{{"_id", *oid}})
                  : Result<Document>(std::unexpected(coll.error()));
  Status st = doc ? LoadRecord(*doc, *this) : Status(std::unexpected(doc.error()));
  if (!st) {
    OrganisationStoreLog().WithError(st.error().message).Error("Failure in org lookup");
    return StoreFailure(st.error());
  }
  return Ok();
}

// Compares in code rather than in the query, since the stored text keeps the spelling it was
// given: "portal.a.test" and "portal.a.test:8080" differ as strings but give the same canonical
// host. A call with a domain set therefore reads all the organisations that have one.
Status OrganisationDocument::CheckCNAMEAvailable() const {
  if (CNAME.empty()) return Ok();
  // Compared as the portal routing reads them (letter case, a trailing dot and the port do
  // not count): two spellings of one host would hand one organisation's domain to the other.
  auto domained = FindOrganisations(Document{{"cname", Document{{"$ne", ""}}}});
  if (!domained) return std::unexpected(domained.error());
  const std::string host = netaddr::CanonicalDomainHost(CNAME);
  for (const auto& other : *domained) {
    // The organisation's own stored document is passed over, or an update that keeps its domain
    // would clash with itself. A record without an id has nothing to pass over and is compared
    // with all of them.
    if (Id.Valid() && other.Id == Id) continue;
    if (netaddr::CanonicalDomainHost(other.CNAME) == host) {
      return Fail(fmt::format("an org exists with CNAME: {}, make CNAME unique", CNAME),
                  ErrorKind::kAlreadyExists);
    }
  }
  return Ok();
}

namespace {

// Insert after the domain check; logs and reports any failure the same way.
Result<std::string> CheckAndInsert(OrganisationDocument& org, bool new_id) {
  auto st = org.CheckCNAMEAvailable();
  if (st) {
    // The id changes only once the domain check has passed: a refused Add leaves the caller's Id
    // as it was, while an Add that fails in the insert leaves the new one in the record.
    if (new_id) org.Id = ObjectId::New();
    auto coll = OpenCollection(kOrganisationsCollection);
    auto id = coll ? (*coll)->InsertOne(docstore::ToDocument(org))
                   : Result<docstore::Value>(std::unexpected(coll.error()));
    // The answer is the id in the record, not the one InsertOne returns, which is why a record
    // inserted without an id is answered with an empty string.
    if (id) return org.Id.Hex();
    st = std::unexpected(id.error());
  }
  OrganisationStoreLog().WithError(st.error().message).Error("Insert failed for org");
  return StoreFailure(st.error());
}

}  // namespace

Result<std::string> OrganisationDocument::Add() { return CheckAndInsert(*this, true); }

Result<std::string> OrganisationDocument::InsertWithID() { return CheckAndInsert(*this, false); }

// The domain check comes first, so a clash leaves the stored document as it was. Unlike the
// inserts this logs nothing; the error is only returned.
Status OrganisationDocument::Update() {
  auto st = CheckCNAMEAvailable();
  if (st) {
    // Starts out as not found, which stays the answer for a record without an id.
    Result<docstore::UpdateResult> done = std::unexpected(docstore::NotFoundError());
    if (Id.Valid()) {
      // Every member but the API register and the developer count, which change only in place
      // (RegisterApi, UnregisterApi, the developer count's increments): a record read before
      // one of those changes must not write it back undone.
      Document fields = docstore::ToDocument(*this);
      // The id only selects the document. With $set, keys left out of the fields keep their stored
      // values: a record that read a count of 4, written after the count rose to 5, leaves 5
      // stored.
      fields.Erase("_id");
      fields.Erase("apis");
      fields.Erase("developer_count");
      auto coll = OpenCollection(kOrganisationsCollection);
      done = coll ? (*coll)->UpdateOne(Document{{"_id", Id}}, Document{{"$set", std::move(fields)}})
                  : Result<docstore::UpdateResult>(std::unexpected(coll.error()));
      (void)services::OrganisationGeneration().Raise();
    }
    if (done) return Ok();
    st = std::unexpected(done.error());
  }
  return StoreFailure(st.error());
}

// Removes the organisation's own document and nothing that belongs to it. A record without an id
// gets the not-found error without a store call.
Status OrganisationDocument::Delete() {
  Result<std::int64_t> done = std::unexpected(docstore::NotFoundError());
  if (Id.Valid()) {
    auto coll = OpenCollection(kOrganisationsCollection);
    done = coll ? (*coll)->DeleteOne(Document{{"_id", Id}})
                : Result<std::int64_t>(std::unexpected(coll.error()));
    (void)services::OrganisationGeneration().Raise();
  }
  if (!done) {
    OrganisationStoreLog().WithError(done.error().message).Error("Delete failed");
    return StoreFailure(done.error());
  }
  return Ok();
}

namespace {

// Changes the count inside the store with $inc instead of reading it and writing it back, so
// concurrent calls add up: two calls with 1 on a stored 4 give 5 and 6.
Result<OrganisationDocument> AddToDeveloperCount(const ObjectId& id, std::int32_t by) {
  auto coll = OpenCollection(kOrganisationsCollection);
  if (!coll) return std::unexpected(coll.error());
  docstore::FindAndModifyRequest req;
  req.query = Document{{"_id", id}};
  req.update = Document{{"$inc", Document{{"developer_count", by}}}};
  // Asks for the document as it is after the change; with the one from before it, the callers
  // would show a count one step behind.
  req.return_new = true;
  auto doc = (*coll)->FindAndModify(req);
  if (!doc) return std::unexpected(doc.error());
  OrganisationDocument org;
  auto st = LoadRecord(*doc, org);
  if (!st) return std::unexpected(st.error());
  return org;
}

}  // namespace

// On success the stored document replaces the whole record, so changes to other members not yet
// saved are lost. On failure the record stays as it was and the log is the only sign, since
// nothing is returned.
void OrganisationDocument::IncrementDeveloperCount() {
  auto org = AddToDeveloperCount(Id, 1);
  if (!org) {
    OrganisationStoreLog().WithError(org.error().message).Error("iIncrement failed!");
    return;
  }
  *this = std::move(*org);
}

// The guard looks at the count in this record, not at the stored one. A loaded 3 over a stored 3
// becomes 2 in both.
void OrganisationDocument::DecrementDeveloperCount() {
  if (DeveloperCount == 0) return;
  auto org = AddToDeveloperCount(Id, -1);
  if (!org) {
    OrganisationStoreLog().WithError(org.error().message).Error("Decrement failed!");
    return;
  }
  *this = std::move(*org);
}

Status ApiRegister::GetOrganisations() { return ReadInto(*this, Document{}); }

// Needs both the switch and a domain, whereas CheckCNAMEAvailable also counts domains whose switch
// is off.
Status ApiRegister::GetDomainedOrganisations() {
  return ReadInto(*this, Document{{"cname_enabled", true}, {"cname", Document{{"$ne", ""}}}});
}

// A failed count is an error and never 0, so a store that cannot be read is not mistaken for a
// system that has not been set up.
Result<std::int64_t> CountOrganisations() {
  auto coll = OpenCollection(kOrganisationsCollection);
  if (!coll) return StoreFailure(coll.error());
  auto n = (*coll)->Count(Document{});
  if (!n) return StoreFailure(n.error());
  return *n;
}

}  // namespace orv::dashboard::users
