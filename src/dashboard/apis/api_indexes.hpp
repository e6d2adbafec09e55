#pragma once
// The store indexes the reads of "orv_apis" need: every list, search and duplicate check of an
// organisation reads by its id, and single definitions and the api-id check by api id.
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::apis {

// The indexes of "orv_apis".
std::vector<platform::docstore::CollectionIndex> ApiIndexes();

// Creates the indexes (an existing index is kept); the first failure is returned after every
// index was tried.
Status EnsureApiIndexes(platform::docstore::Database& db);

}  // namespace orv::dashboard::apis
