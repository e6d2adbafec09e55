#include "dashboard/users/store_access.hpp"

#include "dashboard/startup/mongo.hpp"

namespace orv::dashboard::users {

Result<std::shared_ptr<docstore::Collection>> OpenCollection(std::string_view name) {
  auto snapshot = startup::Store().Snapshot();
  if (!snapshot.db) return Fail("no reachable servers", std::string(docstore::kConnectionKind));
  return snapshot.db->GetCollection(name);
}

std::unexpected<Error> StoreFailure(const Error& error) {
  startup::HandleStoreError(&error);
  return std::unexpected(error);
}

}  // namespace orv::dashboard::users
