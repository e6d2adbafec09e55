#include "dashboard/analytics/indexes.hpp"

#include "dashboard/analytics/pipelines.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::Document;

std::vector<docstore::CollectionIndex> AnalyticsIndexes() {
  auto by = [](std::string_view collection, Document keys) {
    return docstore::CollectionIndex{std::string(collection), {.keys = std::move(keys)}};
  };
  // Raw records are read by time range (through their ids, indexed already) and listed
  // newest first by "timestamp"; aggregates and uptime checks are read by "timestamp".
  const std::string org(kOrgField);
  return {
      by(kRawCollection, Document{{"timestamp", -1}}),
      by(kRawCollection, Document{{org, 1}, {"timestamp", -1}}),
      by(kAggregateCollection, Document{{"timestamp", 1}}),
      by(kAggregateCollection, Document{{org, 1}, {"timestamp", 1}}),
      by(kUptimeCollection, Document{{"timestamp", 1}}),
      by(kUptimeCollection, Document{{org, 1}, {"timestamp", 1}}),
  };
}

Status EnsureAnalyticsIndexes(docstore::Database& db) {
  return db.CreateIndexes(AnalyticsIndexes());
}

}  // namespace orv::dashboard::analytics
