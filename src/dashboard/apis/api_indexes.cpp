/*
 * Describes two separate ascending indexes on the definitions collection, one on org_id and one on
 * api_id, and hands both to the database in a single call.
 */
#include "dashboard/apis/api_indexes.hpp"

#include "dashboard/apis/api_definition.hpp"

namespace orv::dashboard::apis {

namespace docstore = platform::docstore;
using docstore::Document;

std::vector<docstore::CollectionIndex> ApiIndexes() {
  std::vector<docstore::CollectionIndex> wanted;
  for (const char* member : {"org_id", "api_id"}) {
    wanted.push_back({std::string(kApisCollection), {.keys = Document{{member, 1}}}});
  }
  return wanted;
}

Status EnsureApiIndexes(docstore::Database& db) { return db.CreateIndexes(ApiIndexes()); }

}  // namespace orv::dashboard::apis
