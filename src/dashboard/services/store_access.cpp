/*
 * Takes one store snapshot per open, turning a missing database into an unavailable error, and
 * passes failures through HandleStoreError before returning them to the caller.
 */
#include "dashboard/services/store_access.hpp"

#include "dashboard/services/mongo.hpp"

namespace orv::dashboard::services {

Result<std::shared_ptr<platform::docstore::Collection>> OpenCollection(std::string_view name) {
  auto snapshot = Store().Snapshot();
  if (!snapshot.db) {
    return Fail("no reachable servers", ErrorKind::kUnavailable);
  }
  return snapshot.db->GetCollection(name);
}

std::unexpected<Error> StoreFailure(const Error& error) {
  HandleStoreError(&error);
  return std::unexpected(error);
}

}  // namespace orv::dashboard::services
