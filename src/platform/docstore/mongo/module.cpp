/*
 * Gives the program that loads the module a constant table of two functions, which stays valid
 * while the module is loaded.
 */
#include "platform/docstore/mongo/module.hpp"

#include "platform/docstore/mongo/engine.hpp"

namespace orv::platform::docstore::mongo {
namespace {

Result<std::shared_ptr<Client>> OpenClient(std::string_view url, const ConnectOptions& options) {
  auto client = MongoClient::Open(url, options);
  if (!client) return std::unexpected(client.error());
  // Converts to the base pointer that the table's signature asks for.
  return std::shared_ptr<Client>(*client);
}

constexpr MongoEngineFunctions kFunctions{.parse_url = ParseMongoUrl, .open = OpenClient};

}  // namespace
}  // namespace orv::platform::docstore::mongo

// C linkage keeps the name unmangled, so it can be looked up as kMongoEngineEntry.
extern "C" __attribute__((visibility("default"))) const orv::platform::docstore::mongo::
    MongoEngineFunctions*
    orv_docstore_mongo_engine() {
  return &orv::platform::docstore::mongo::kFunctions;
}
