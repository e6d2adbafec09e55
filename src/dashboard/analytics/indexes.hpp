#pragma once
// The store indexes the analytics reads need: the time of raw records, aggregate documents
// and uptime checks, alone and after the organisation.
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::analytics {

// The indexes of the shared collections.
std::vector<platform::docstore::CollectionIndex> AnalyticsIndexes();

// Creates the indexes of the shared collections (an existing index is kept); the first
// failure is returned after every index was tried.
Status EnsureAnalyticsIndexes(platform::docstore::Database& db);

}  // namespace orv::dashboard::analytics
