#pragma once
// How a subsystem's model reaches its collection: one snapshot of the process-wide store per
// operation, failures handed to the reconnect rule, stored documents read into records.
//
//   auto coll = OpenCollection("orv_apis");
//   if (!coll) return StoreFailure(coll.error());
//   auto doc = (*coll)->FindOne(filter);
#include <memory>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/docstore/record_codec.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::services {

// The collection in the default database of the current store session.
Result<std::shared_ptr<platform::docstore::Collection>> OpenCollection(std::string_view name);

// Logs nothing; hands the error to the store's reconnect rule and gives it back.
std::unexpected<Error> StoreFailure(const Error& error);

// Replaces the whole record by the stored document.
template <class T>
Status LoadRecord(const platform::docstore::Document& doc, T& into) {
  T fresh{};
  auto st = platform::docstore::FromDocument(doc, fresh);
  if (!st) return st;
  into = std::move(fresh);
  return Ok();
}

}  // namespace orv::dashboard::services
