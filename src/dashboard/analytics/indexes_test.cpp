/*
 * Creates the analytics indexes twice on a test database, then lists each collection's indexes and
 * looks for the expected names. The second call must succeed although the indexes exist by then.
 */
#include "dashboard/analytics/indexes.hpp"

#include <algorithm>

#include "tests/support/platform/docstore_engines.hpp"

namespace orv::dashboard::analytics {
namespace {

class AnalyticsIndexes : public platform::docstore::testing::EngineTest {};

TEST_P(AnalyticsIndexes, TimeIndexesOfTheSharedCollectionsAreMadeOnce) {
  ASSERT_TRUE(EnsureAnalyticsIndexes(*db_));
  ASSERT_TRUE(EnsureAnalyticsIndexes(*db_));  // a second start keeps them
  // AnalyticsIndexes sets keys but no names, so these are the store's default names: orgid
  // ascending then timestamp descending gives orgid_1_timestamp_-1.
  struct Want {
    const char* collection;
    const char* index;
  } wanted[] = {{"orv_analytics", "timestamp_-1"},
                {"orv_analytics", "orgid_1_timestamp_-1"},
                {"orv_analytics_aggregates", "timestamp_1"},
                {"orv_analytics_aggregates", "orgid_1_timestamp_1"},
                {"orv_uptime_analytics", "timestamp_1"},
                {"orv_uptime_analytics", "orgid_1_timestamp_1"}};
  for (const auto& w : wanted) {
    auto indexes = Coll(w.collection)->ListIndexes();
    ASSERT_TRUE(indexes.has_value()) << indexes.error().message;
    // Looks for presence, not an exact list, because a collection also has its _id index.
    bool found = std::any_of(indexes->begin(), indexes->end(),
                             [&](const auto& spec) { return spec.name == w.index; });
    EXPECT_TRUE(found) << w.collection << " " << w.index;
  }
}

ORV_ENGINES(AnalyticsIndexes);

}  // namespace
}  // namespace orv::dashboard::analytics
