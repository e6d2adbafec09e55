#include "dashboard/apis/api_indexes.hpp"

#include "dashboard/apis/api_definition.hpp"

namespace orv::dashboard::apis {

namespace docstore = platform::docstore;
using docstore::Document;

Status EnsureApiIndexes(docstore::Database& db) {
  auto coll = db.GetCollection(kApisCollection);
  Status first = Ok();
  for (const char* member : {"org_id", "api_id"}) {
    auto made = coll->CreateIndex({.keys = Document{{member, 1}}, .name = "", .unique = false});
    if (!made && first) first = made;
  }
  return first;
}

}  // namespace orv::dashboard::apis
