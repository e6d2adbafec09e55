/*
 * Opens a named collection on the store's current database, or fails with a connection error when
 * there is none, and reports store errors before handing them back.
 */
#include "dashboard/users/store_access.hpp"

#include "dashboard/services/mongo.hpp"

namespace orv::dashboard::users {

Result<std::shared_ptr<docstore::Collection>> OpenCollection(std::string_view name) {
  auto snapshot = services::Store().Snapshot();
  if (!snapshot.db) return Fail("no reachable servers", std::string(docstore::kConnectionKind));
  return snapshot.db->GetCollection(name);
}

std::unexpected<Error> StoreFailure(const Error& error) {
  services::HandleStoreError(&error);
  return std::unexpected(error);
}

}  // namespace orv::dashboard::users
