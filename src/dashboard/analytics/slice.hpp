#pragma once
// Running an analytics query: the choice between raw records and hourly aggregates, the
// three pipelines run through the document store, and the result cache of the raw-record
// answers. A failed read gives its error (and the rows read before it); only a complete
// raw-record answer is cached.
#include <memory>
#include <optional>

#include "config/config.hpp"
#include "dashboard/analytics/cache.hpp"
#include "dashboard/analytics/pipelines.hpp"
#include "dashboard/analytics/query.hpp"
#include "dashboard/analytics/result.hpp"
#include "lib/errors/error.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::analytics {

// Where a query's rows come from: the store's default database, the configuration snapshot
// of the request, and the result cache.
struct SliceSource {
  std::shared_ptr<platform::docstore::Database> db;
  std::shared_ptr<const config::Config> config;
  AnalyticsCache* cache = nullptr;
};

enum class DataSource { kRawRecords, kAggregates };

// Raw records when aggregate lookups are off, the query is a multi-match or limited to a
// user's APIs, the cut-off does not parse or the range starts before it; aggregates
// otherwise. With `say` (as every read), tells the log why.
DataSource ChooseDataSource(const Query& query, const config::Config& config, bool say = true);

// A cut-off date written day/month/year (day and month in one or two digits, the year in
// four), as seconds since the epoch at midnight UTC.
Result<std::int64_t> ParseCutoff(std::string_view text);

// Appends the query's rows to set.Data (or, on a cache hit, replaces them with a copy of the
// cached rows). The pre-group stage is used by the aggregate pipeline only.
//
// With `kept` given, rows that come from the cache or were just stored in it are handed over
// as that cache entry instead (set.Data stays as it was; set.found tells whether there are
// rows): callers that only read them need no copy.
Status GetSlice(const SliceSource& source, const Query& query,
                const std::optional<Stage>& pre_group, AggregateAnalyticsData& set,
                std::shared_ptr<CachedRows>* kept = nullptr);
Status GetSliceDataFromRawLogs(const SliceSource& source, const Query& query,
                               AggregateAnalyticsData& set,
                               std::shared_ptr<CachedRows>* kept = nullptr);
Status GetSliceData(const SliceSource& source, const Query& query,
                    const std::optional<Stage>& pre_group, AggregateAnalyticsData& set);

// Uptime checks: always raw, never cached.
Status GetUptimeSlice(const SliceSource& source, const Query& query,
                      const std::optional<Stage>& pre_group, AggregateAnalyticsData& set);

}  // namespace orv::dashboard::analytics
