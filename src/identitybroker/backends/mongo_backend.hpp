#pragma once
// Profiles in a document-store collection, found by their "ID" member (and "OrgID" when an
// organisation is given).
#include <memory>
#include <string>

#include "identitybroker/quelp/interfaces.hpp"
#include "lib/log/logger.hpp"
#include "platform/docstore/store.hpp"

namespace orv::identitybroker::backends {

inline constexpr std::string_view ProfilesCollectionName = "profilesCollection";

// The unique index on "ID" of a profiles collection: no two profiles, of any organisations,
// share an id.
platform::docstore::IndexSpec UniqueProfileIDs();

class MongoBackend : public quelp::AuthRegisterBackend {
 public:
  MongoBackend(std::shared_ptr<platform::docstore::Database> db, std::string collection);

  Status DeleteKey(std::string_view key, std::string_view org_id) override;
  std::vector<std::string> GetAll(std::string_view org_id) override;
  Result<std::string> GetKeyJson(std::string_view key, std::string_view org_id) override;
  void Init(const record::Json& config) override;
  // Makes UniqueProfileIDs on the collection (an existing one is kept).
  Status EnsureUniqueIDs();
  // One upsert of the whole profile: an existing profile is never removed before its
  // replacement is written.
  Status SetKeyJson(std::string_view key, std::string_view org_id, std::string json) override;

  std::shared_ptr<platform::docstore::Database> Db;
  std::string Collection;

 private:
  std::shared_ptr<platform::docstore::Collection> Coll() const;
  orv::log::Entry log_;
};

}  // namespace orv::identitybroker::backends
