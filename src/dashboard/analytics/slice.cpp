/*
 * Answers an analytics query by choosing between raw request records and aggregate documents,
 * building the pipeline for that source and decoding its results into rows. GetSlice makes the
 * choice and hands over to one of two readers; uptime queries have their own entry point. All
 * three readers share one loop, which skips undecodable rows and stops at the first read error.
 * Only the raw path uses the row cache. Rows read before an error stay in the result set, so a
 * caller must check the status as well as the rows.
 */
#include "dashboard/analytics/slice.hpp"

#include <charconv>

#include "dashboard/analytics/log.hpp"
#include "lib/record/civil.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::Document;

namespace {

using Decoder = Result<ResultUnit> (*)(const Document&);

// Copies all stages into one array value just to print them, so callers ask for it only when debug
// logging is on.
std::string PipelineText(const Stages& stages) {
  docstore::Array all(stages.begin(), stages.end());
  return docstore::ToExtendedJson(docstore::Value(std::move(all)));
}

// Runs the stages and appends every row that decodes; a row that does not is logged and
// skipped. The error that ended the read, if any, is the result.
Status RunPipeline(docstore::Database& db, const std::string& collection, const Stages& stages,
                   Decoder decode, std::string_view skip_message, std::string_view skip_field,
                   std::vector<ResultUnit>& rows) {
  auto log = Log();
  docstore::AggregateOptions options;
  options.allow_disk_use = true;
  auto cursor = db.GetCollection(collection)->Aggregate(stages, options);
  // No cursor means that the aggregation could not be started; no row has been added at this
  // point.
  if (!cursor) return std::unexpected(cursor.error());
  while (true) {
    // Next has three outcomes: an error, an empty result at the end of the data, or a document.
    // The error must be tested before the result is dereferenced.
    auto next = (*cursor)->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return Ok();
    auto row = decode(**next);
    if (!row) {
      log.WithField(std::string(skip_field), row.error().message).Error(skip_message);
      continue;
    }
    if (log.Enabled(orv::log::Level::Debug)) {
      log.Debug("Result: " + docstore::ToExtendedJson(**next));
    }
    rows.push_back(std::move(*row));
  }
}

// Reads a number of min to max characters, or gives -1. from_chars accepts a minus sign, so "-5"
// yields -5; the caller refuses every negative result, which covers both cases.
int Digits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return -1;
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return -1;
  return n;
}

}  // namespace

// Reads day/month/year and gives the seconds at the start of that day. In "5/3/2020" the slashes
// are at 1 and 3, which yields day 5, month 3 and year 2020. A third slash ends up in the year
// text, which then fails its length of exactly four.
Result<std::int64_t> ParseCutoff(std::string_view text) {
  auto first = text.find('/');
  auto second = first == std::string_view::npos ? first : text.find('/', first + 1);
  if (second == std::string_view::npos) {
    return Fail("parsing time \"" + std::string(text) + "\" as \"2/1/2006\": cannot parse");
  }
  int day = Digits(text.substr(0, first), 1, 2);
  int month = Digits(text.substr(first + 1, second - first - 1), 1, 2);
  int year = Digits(text.substr(second + 1), 4, 4);
  if (day < 0 || month < 0 || year < 0) {
    return Fail("parsing time \"" + std::string(text) + "\" as \"2/1/2006\": cannot parse");
  }
  if (month < 1 || month > 12)
    return Fail("parsing time \"" + std::string(text) + "\": month out of range");
  SimpleDate date{day, month, year, 0};
  std::int64_t seconds = UnixSeconds(date);
  // A day past the month's end would roll into the next month: refuse it instead.
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  // The hour is 0, so the division by 86400 is exact. For "31/2/2020" the seconds fall on 2 March,
  // the month comes back as 3 instead of 2, and the date is refused.
  record::CivilFromDays(seconds / 86400, y, m, d);
  if (day < 1 || static_cast<int>(m) != month) {
    return Fail("parsing time \"" + std::string(text) + "\": day out of range");
  }
  return seconds;
}

// Aggregates are used only when each check lets them through; every doubt, an unreadable cutoff
// included, falls back to raw records. The say flag governs only logging and does not change the
// choice.
DataSource ChooseDataSource(const Query& query, const config::Config& config, bool say) {
  if (!config.EnableAggregateLookups) {
    // Said on every request: the level is read from the shared logger, without the
    // environment look-up and lock of taking an entry.
    if (say && orv::log::Shared().Enabled(orv::log::Level::Info)) {
      Log().Info("Aggregates disabled");
    }
    return DataSource::kRawRecords;
  }
  auto log = Log();
  const bool debug = say && log.Enabled(orv::log::Level::Debug);
  auto because = [&](std::string_view text) {
    if (debug) log.Debug(text);
  };
  if (debug) log.Debug("Query is: " + record::ToJson(query));
  // Must come before the cutoff checks: a query that needs raw records has to get them whatever
  // its dates are.
  if (IsMultiMatch(query, say)) {
    because("Request is grouped for raw logs");
    return DataSource::kRawRecords;
  }
  // Aggregate documents count endpoints without their API: only raw records can be limited
  // to the user's APIs.
  if (query.Match.OwnedAPIIDs && query.Match.APIID.empty()) {
    because("Request is limited to the user's APIs: raw logs");
    return DataSource::kRawRecords;
  }
  // Without a configured cutoff there is no date limit, so aggregates serve a query however early
  // it starts.
  if (config.AggregateLookupCutOff.empty()) return DataSource::kAggregates;
  auto cutoff = ParseCutoff(config.AggregateLookupCutOff);
  if (!cutoff) {
    if (debug) {
      log.Debug("Failed to parse cutoff date, reverting to raw logs: " + cutoff.error().message);
    }
    return DataSource::kRawRecords;
  }
  // Only the start of the query is compared. A range that straddles the cutoff is read entirely
  // from raw records, and one that starts exactly at the cutoff uses aggregates.
  if (UnixSeconds(query.Start) < *cutoff) {
    because("Query is before cutoff, using raw log data");
    return DataSource::kRawRecords;
  }
  because("Request is grouped for agggregate logs");
  return DataSource::kAggregates;
}

Status GetSlice(const SliceSource& source, const Query& query,
                const std::optional<Stage>& pre_group, AggregateAnalyticsData& set,
                std::shared_ptr<CachedRows>* kept) {
  // Clears a pointer left from an earlier call; otherwise its old rows would decide the found flag
  // below when this query does not fill it.
  if (kept) kept->reset();
  // The pre-group stage matters only for aggregates, and kept is filled only by the raw path.
  Status status = ChooseDataSource(query, *source.config) == DataSource::kRawRecords
                      ? GetSliceDataFromRawLogs(source, query, set, kept)
                      : GetSliceData(source, query, pre_group, set);
  // When the rows are in the shared cache entry, this call has put none into set.Data, so the flag
  // must look at the entry. It is set after a failed read too, from whatever rows arrived.
  set.found = kept && *kept ? !(*kept)->rows.empty() : !set.Data.empty();
  return status;
}

Status GetSliceDataFromRawLogs(const SliceSource& source, const Query& query,
                               AggregateAnalyticsData& set, std::shared_ptr<CachedRows>* kept) {
  // The key is optional: a query without one neither looks in the cache nor stores its rows there.
  auto key = CacheKey(query);
  if (key && source.cache) {
    if (kept) {
      // The assignment is intended: a hit leaves the shared entry in kept and returns with
      // set.Data untouched, so the caller must read its rows from kept. A miss leaves kept null
      // and goes on to the store.
      if ((*kept = source.cache->Find(*key))) return Ok();
    } else if (auto cached = source.cache->Get(*key)) {
      set.Data = std::move(*cached);
      return Ok();
    }
  }
  auto log = Log();
  std::string collection = RawCollection(query, source.config->UseShardedAnlaytics);
  log.Debug("Collection is: " + collection);
  Stages stages = RawPipeline(query);
  if (log.Enabled(orv::log::Level::Debug)) {
    log.Debug("Pipeline (asJSON) is: " + PipelineText(stages));
    log.Debug("[ANALYTICS] Pipe Iterator created");
  }
  // Collected apart from set.Data, so that a cache entry holds the rows of this query and nothing
  // that was already in the set.
  std::vector<ResultUnit> rows;
  auto status = RunPipeline(*source.db, collection, stages, UnpackAggregate,
                            "Error while processing record. Skipping record", "error", rows);
  if (!status) {
    log.Error("[ANALYTICS] Pipe iteration error: " + status.error().message);
    set.Data.insert(set.Data.end(), rows.begin(), rows.end());
    return status;
  }
  // Only a complete answer is kept: a failed read is tried again by the next request.
  if (key && source.cache) {
    // The rows move into the cache and the caller shares that entry, which spares a second copy.
    // With no key or no cache, the rows go to set.Data instead, even when kept was passed.
    if (kept) {
      *kept = source.cache->Set(*key, std::move(rows));
      return Ok();
    }
    // Must run before the insert below, which moves the contents out of these rows and would leave
    // the cache with emptied ones.
    source.cache->Set(*key, rows);
  }
  set.Data.insert(set.Data.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
  return Ok();
}

Status GetSliceData(const SliceSource& source, const Query& query,
                    const std::optional<Stage>& pre_group, AggregateAnalyticsData& set) {
  auto log = Log();
  bool sharded = source.config->UseShardedAnlaytics;
  std::string collection = AggregateCollection(query, sharded);
  log.Debug("Collection is: " + collection);
  // The pipeline is told whether it reads the common collection or another one, judged by the
  // chosen name rather than by the sharding setting.
  bool shared = collection == kAggregateCollection;
  Stages stages = AggregatePipeline(query, pre_group, shared);
  if (log.Enabled(orv::log::Level::Debug)) {
    log.Debug("Pipeline (asJSON) is: " + PipelineText(stages));
    log.Debug("[ANALYTICS] Aggregate Pipe Iterator created");
  }
  // Decodes straight into set.Data, since nothing is cached on this path; rows added before a read
  // error therefore remain there.
  auto status = RunPipeline(*source.db, collection, stages, UnpackAggregate,
                            "Error while processing a record. Skipping record", "err", set.Data);
  if (!status) log.Error("[ANALYTICS] Pipe iteration error: " + status.error().message);
  return status;
}

// Reads one fixed collection with the stricter uptime decoder, without a choice of source or a
// cache.
Status GetUptimeSlice(const SliceSource& source, const Query& query,
                      const std::optional<Stage>& pre_group, AggregateAnalyticsData& set) {
  auto log = Log();
  Stages stages = UptimePipeline(query, pre_group);
  if (log.Enabled(orv::log::Level::Debug)) {
    log.Debug("Pipeline (asJSON) is: " + PipelineText(stages));
  }
  auto status = RunPipeline(*source.db, std::string(kUptimeCollection), stages, UnpackUptime,
                            "Error while processing a record. Skipping record", "err", set.Data);
  if (!status) log.Error("[ANALYTICS] Pipe iteration error: " + status.error().message);
  // GetSlice is not involved here, so the flag that separates null from an empty list in the
  // answer has to be set in this function.
  set.found = !set.Data.empty();
  log.Debug("Uptime rows: " + std::to_string(set.Data.size()));
  return status;
}

}  // namespace orv::dashboard::analytics
