/*
 * Stores identity profiles as documents and hands them back as JSON text. A write decodes the text
 * into a profile before touching the collection, and a read turns the document back into a profile
 * and encodes it again, so callers get the profile's own encoding rather than the bytes once sent.
 * Reads, writes and deletes of one profile share a filter. Failures are logged here and, except in
 * the listing, also returned.
 */
#include "identitybroker/backends/mongo_backend.hpp"

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/quelp/profile.hpp"
#include "platform/docstore/record_codec.hpp"

namespace orv::identitybroker::backends {
namespace docstore = platform::docstore;
namespace {

// An empty org_id widens the match to the id alone: ("p1", "o2") needs both members to match,
// while ("p1", "") finds p1 of whichever organisation.
docstore::Document ProfileFilter(std::string_view key, std::string_view org_id) {
  docstore::Document filter{{"ID", std::string(key)}};
  if (!org_id.empty()) filter.Append("OrgID", std::string(org_id));
  return filter;
}

}  // namespace

MongoBackend::MongoBackend(std::shared_ptr<docstore::Database> db, std::string collection)
    : Db(std::move(db)),
      Collection(std::move(collection)),
      // The store keeps the broker's own logger, taken when it is made.
      log_(log::Prefixed(log::Own(), log::kMongoBackendPrefix)) {}

// Looked up on each call, so a change to the public Db or Collection members takes effect with the
// next operation.
std::shared_ptr<docstore::Collection> MongoBackend::Coll() const {
  return Db->GetCollection(Collection);
}

void MongoBackend::Init(const record::Json&) {}

docstore::IndexSpec UniqueProfileIDs() {
  return {.keys = docstore::Document{{"ID", 1}}, .name = "", .unique = true};
}

// Init does not call this; until it has succeeded, nothing here stops two organisations from
// storing the same id.
Status MongoBackend::EnsureUniqueIDs() { return Coll()->CreateIndex(UniqueProfileIDs()); }

Status MongoBackend::SetKeyJson(std::string_view key, std::string_view org_id, std::string json) {
  quelp::Profile profile;
  if (auto decoded = profile.UnmarshalBinary(json); !decoded) {
    log_.WithError(decoded.error().message).Error("error setting profile in mongo: ");
    return decoded;
  }
  // When p1 belongs to o1, a write for o2 matches no document and the upsert turns into an insert,
  // which the unique index on ID then refuses.
  auto written = Coll()->ReplaceOne(ProfileFilter(key, org_id), docstore::ToDocument(profile),
                                    /*upsert=*/true);
  if (!written) {
    log_.WithError(written.error().message).Error("error setting profile in mongo: ");
    return std::unexpected(written.error());
  }
  return Ok();
}

Result<std::string> MongoBackend::GetKeyJson(std::string_view key, std::string_view org_id) {
  auto doc = Coll()->FindOne(ProfileFilter(key, org_id));
  if (!doc) {
    log_.WithError(doc.error().message).Error("error reading profile from mongo");
    return std::unexpected(doc.error());
  }
  auto profile = docstore::FromDocument<quelp::Profile>(*doc);
  if (!profile) {
    log_.WithError(profile.error().message).Error("error reading profile from mongo");
    return std::unexpected(profile.error());
  }
  return profile->MarshalBinary();
}

// The return type carries no error: a failed query gives an empty list, and a document that does
// not decode ends the listing with the profiles before it.
std::vector<std::string> MongoBackend::GetAll(std::string_view org_id) {
  docstore::Document filter;
  if (!org_id.empty()) filter.Append("OrgID", std::string(org_id));
  std::vector<std::string> out;
  auto docs = Coll()->Find(filter);
  if (!docs) {
    log_.Error("error reading profiles from mongo: " + docs.error().message);
    return out;
  }
  for (const auto& doc : *docs) {
    auto profile = docstore::FromDocument<quelp::Profile>(doc);
    if (!profile) {
      log_.Error("error reading profiles from mongo: " + profile.error().message);
      return out;
    }
    out.push_back(profile->MarshalBinary());
  }
  return out;
}

Status MongoBackend::DeleteKey(std::string_view key, std::string_view org_id) {
  auto removed = Coll()->DeleteOne(ProfileFilter(key, org_id));
  if (!removed) {
    log_.WithError(removed.error().message).Error("removing profile");
    return std::unexpected(removed.error());
  }
  return Ok();
}

}  // namespace orv::identitybroker::backends
