#include "dashboard/analytics/indexes.hpp"

#include "dashboard/analytics/pipelines.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::Document;

Status EnsureAnalyticsIndexes(docstore::Database& db) {
  struct Wanted {
    std::string_view collection;
    Document keys;
  };
  // Raw records are read by time range (through their ids, indexed already) and listed
  // newest first by "timestamp"; aggregates and uptime checks are read by "timestamp".
  const Wanted wanted[] = {
      {kRawCollection, Document{{"timestamp", -1}}},
      {kRawCollection, Document{{std::string(kOrgField), 1}, {"timestamp", -1}}},
      {kAggregateCollection, Document{{"timestamp", 1}}},
      {kAggregateCollection, Document{{std::string(kOrgField), 1}, {"timestamp", 1}}},
      {kUptimeCollection, Document{{"timestamp", 1}}},
      {kUptimeCollection, Document{{std::string(kOrgField), 1}, {"timestamp", 1}}},
  };
  Status first = Ok();
  for (const auto& w : wanted) {
    docstore::IndexSpec spec;
    spec.keys = w.keys;
    auto made = db.GetCollection(w.collection)->CreateIndex(spec);
    if (!made && first) first = made;
  }
  return first;
}

}  // namespace orv::dashboard::analytics
