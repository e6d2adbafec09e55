// The three pipelines run through the store on every engine, from fixture records to rows.
#include "dashboard/analytics/slice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "lib/log/logger.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/time.hpp"
#include "tests/support/dashboard/analytics_queries.hpp"
#include "tests/support/platform/docstore_engines.hpp"

namespace orv::dashboard::analytics {
namespace {

namespace docstore = platform::docstore;
using docstore::Array;
using docstore::DateTime;
using docstore::Document;

using testing::IdAt;
using testing::Millis;
using testing::Raw;
using testing::RawRecord;

// Counters of one item of an hourly aggregate document.
Document Counters(std::int64_t hits, std::int64_t errors, const char* when,
                  const char* identifier = nullptr, const char* human = nullptr) {
  // The figures follow from hits and errors, so a test can work out its sums by hand: 12 hits with
  // 1 error give success 11, maxlatency 24 and minlatency 12. Failures are booked under the single
  // code 500, and without errors the list stays empty.
  Document d{{"hits", hits},
             {"success", hits - errors},
             {"errortotal", errors},
             {"requesttime", 10.0},
             {"lasttime", DateTime{Millis(when)}},
             {"maxlatency", hits * 2},
             {"minlatency", hits},
             {"maxupstreamlatency", hits},
             {"minupstreamlatency", std::int64_t{1}},
             {"latency", 1.5},
             {"upstreamlatency", 0.5},
             {"errorlist", errors ? Array{Document{{"code", 500}, {"count", errors}}} : Array{}}};
  // The identifiers are set for items of the "lists" arrays. Items of the maps go without, as
  // there the map key names the item.
  if (identifier) d.Append("identifier", identifier);
  if (human) d.Append("humanidentifier", human);
  return d;
}

// One hour of traffic, split between keys k1 and k2. The error counts are fixed: k1 has one, k2
// none and the total one, whatever the hits, so two such hours of an organisation add up to two
// errors.
Document HourDoc(const char* when, const char* org, std::int64_t k1_hits, std::int64_t k2_hits) {
  // The parts of the time are cut from fixed positions of the text: "2020-05-04T10:00:00Z" gives
  // 2020, 05, 04 and 10, and stoi drops the leading zeros.
  std::string t = record::Time::Parse(when)->Rfc3339();
  // An endpoint or version is stored under the encoded pair of API and name. The queries below get
  // "a1" and "/get" back from it as separate columns, and find "beta" by building the same pair.
  std::string endpoint = base64::RawStdEncode("a1:/get");
  std::string version = base64::RawStdEncode("a1:beta");
  // The hits of the two keys also serve as the figures of the version (k1) and of the endpoint
  // (k2), so a query that reads the wrong map shows another sum.
  std::int64_t total = k1_hits + k2_hits;
  return Document{
      {"timestamp", DateTime{Millis(when)}},
      {"orgid", org},
      {"timeid", Document{{"year", std::stoi(t.substr(0, 4))},
                          {"month", std::stoi(t.substr(5, 2))},
                          {"day", std::stoi(t.substr(8, 2))},
                          {"hour", std::stoi(t.substr(11, 2))}}},
      {"total", Counters(total, 1, when)},
      {"apiid", Document{{"a1", Counters(total, 1, when)}}},
      {"versions", Document{{version, Counters(k1_hits, 0, when)}}},
      {"endpoints", Document{{"/files/report\\u2ecsv", Counters(k2_hits, 0, when)}}},
      {"apikeys", Document{{"k1", Counters(k1_hits, 1, when)}, {"k2", Counters(k2_hits, 0, when)}}},
      {"lists", Document{{"apikeys", Array{Counters(k1_hits, 1, when, "k1", "k1-alias"),
                                           Counters(k2_hits, 0, when, "k2", "k2-alias")}},
                         {"keyendpoints",
                          Document{{"k1", Array{Counters(k1_hits, 1, when, endpoint.c_str())}}}}}}};
}

// One uptime check of org1. The request time is 100 for all of them, so the average of a group is
// 100 whatever its size. Year, month, day and hour are stored beside the timestamp because the
// pipeline groups by such fields.
Document Check(const char* url, int code, const char* when) {
  std::string t = record::Time::Parse(when)->Rfc3339();
  return Document{{"url", url},
                  {"responsecode", code},
                  {"timestamp", DateTime{Millis(when)}},
                  {"requesttime", 100.0},
                  {"orgid", "org1"},
                  {"year", std::stoi(t.substr(0, 4))},
                  {"month", std::stoi(t.substr(5, 2))},
                  {"day", std::stoi(t.substr(8, 2))},
                  {"hour", std::stoi(t.substr(11, 2))}};
}

using testing::May4To5;

// Rows in a fixed order, for comparisons of answers whose order the pipeline leaves open.
std::vector<ResultUnit> Sorted(std::vector<ResultUnit> rows) {
  // The order is by date first, then API, key, path, code and URL. Rows that agree in all of these
  // may come out in either order, so a test that groups by something else (an alias, say) can't
  // rely on positions.
  std::sort(rows.begin(), rows.end(), [](const ResultUnit& a, const ResultUnit& b) {
    const auto& x = a.Id;
    const auto& y = b.Id;
    return std::tie(x.Date.Year, x.Date.Month, x.Date.Day, x.Date.Hour, x.APIID, x.Key, x.Path,
                    x.Code, x.URL) < std::tie(y.Date.Year, y.Date.Month, y.Date.Day, y.Date.Hour,
                                              y.APIID, y.Key, y.Path, y.Code, y.URL);
  });
  return rows;
}

// Gives each test the store of the current engine, a fresh configuration and an empty cache, and
// runs one pipeline per helper. Raw and Uptime sort their rows; Aggregates keeps the order of the
// answer, so tests can check it. Reads through Raw fill cache_, which lasts until the test ends.
class AnalyticsSlice : public docstore::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns from that function alone, so it has to
    // be looked for here before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    config_ = std::make_shared<config::Config>();
  }

  // Built anew for each read, but around the same config_ and cache_: a setting changed in a test
  // counts from the next read, and a stored answer is found again.
  SliceSource Source() { return SliceSource{db_, config_, &cache_}; }

  // Inside the class this name hides the record type Raw, which is why the code below writes
  // "struct Raw" for the type.
  std::vector<ResultUnit> Raw(const Query& q) {
    AggregateAnalyticsData set;
    auto st = GetSliceDataFromRawLogs(Source(), q, set);
    // The streamed message is evaluated only when the check fails, so error() is not touched on a
    // good status.
    EXPECT_TRUE(st.has_value()) << st.error().message;
    return Sorted(set.Data);
  }
  std::vector<ResultUnit> Aggregates(const Query& q, std::optional<Stage> pre = std::nullopt) {
    AggregateAnalyticsData set;
    auto st = GetSliceData(Source(), q, pre, set);
    EXPECT_TRUE(st.has_value()) << st.error().message;
    // Left unsorted on purpose of the callers' checks: the rows by key are expected with the most
    // hits first.
    return set.Data;
  }
  std::vector<ResultUnit> Uptime(const Query& q) {
    AggregateAnalyticsData set;
    auto st = GetUptimeSlice(Source(), q, std::nullopt, set);
    EXPECT_TRUE(st.has_value()) << st.error().message;
    return Sorted(set.Data);
  }

  // Stores the records in the named collection. Several calls add up, which the cache test uses to
  // let a record arrive between two reads.
  void InsertRaw(const std::string& collection, const std::vector<struct Raw>& records) {
    std::vector<Document> docs;
    for (std::size_t i = 0; i < records.size(); ++i) {
      docs.push_back(RawRecord(records[i], static_cast<int>(i)));
    }
    // A failed ASSERT leaves this helper but not the test that called it; the test then goes on
    // and fails on its row counts as well.
    ASSERT_TRUE(Coll(collection)->InsertMany(docs));
  }

  // Held as non-const so that tests can switch settings, while SliceSource sees it as const.
  std::shared_ptr<config::Config> config_;
  AnalyticsCache cache_;
};

// Time, API, response code, key, path and request time. Five of the seven records lie in the range
// of May4To5: three of k1 and two of k2. The counts in the tests below rest on this, so a changed
// or added record means working them out again.
const std::vector<struct Raw> kRaw = {
    {"2020-05-04T10:15:00Z", "a1", 200, "k1", "/get", 10},
    {"2020-05-04T11:00:00Z", "a1", 302, "k1", "/get", 20},
    {"2020-05-04T11:30:00Z", "a2", 404, "k2", "/post", 30},
    {"2020-05-05T09:00:00Z", "a1", 500, "k2", "/get", 40},
    {"2020-05-05T23:59:30Z", "a1", 200, "k1", "/get", 50},  // after 23:59:00: outside
    {"2020-05-04T00:00:00Z", "a2", 201, "k1", "/get", 60},  // the first second: inside
    {"2020-05-03T23:59:59Z", "a1", 200, "k1", "/get", 70},  // the day before
};

// Checks columns and range limits together. Two APIs over two days give three rows, not four, as
// a2 has no record on 5 May.
TEST_P(AnalyticsSlice, RawRecordsGroupedByApiAndDay) {
  InsertRaw("orv_analytics", kRaw);
  Query q = May4To5();
  q.Resolution = "day";
  q.Group.APIID = true;
  auto rows = Raw(q);
  ASSERT_EQ(rows.size(), 3u);
  // a1 on 4 May: a 200 and a 302 (neither success nor error).
  EXPECT_EQ(rows[0].Id.APIID, "a1");
  EXPECT_EQ(rows[0].Id.APIName, "a1-name");
  // The order is day, month, year, hour. With a resolution of a day the hour stays 0.
  EXPECT_EQ(rows[0].Id.Date, (SimpleDate{4, 5, 2020, 0}));
  EXPECT_EQ(rows[0].Hits, 2);
  EXPECT_EQ(rows[0].Success, 1);
  EXPECT_EQ(rows[0].Error, 0);
  // The mean of the two request times: (10 + 20) / 2.
  EXPECT_EQ(rows[0].RequestTime, 15.0);
  EXPECT_EQ(rows[0].TimeStamp.Rfc3339(), "2020-05-04T11:00:00Z");  // the newest record
  EXPECT_EQ(rows[0].Latency, 10.0);
  EXPECT_EQ(rows[0].MaxUpstreamLatency, 4);
  // a2 on 4 May: the record of the range's first second and a 404.
  EXPECT_EQ(rows[1].Id.APIID, "a2");
  // The 201 of midnight and the 404 of 11:30. Were the start of the range exclusive, this would be
  // 1.
  EXPECT_EQ(rows[1].Hits, 2);
  EXPECT_EQ(rows[1].Success, 1);
  EXPECT_EQ(rows[1].Error, 1);
  // a1 on 5 May: the 500 only.
  EXPECT_EQ(rows[2].Id.Date, (SimpleDate{5, 5, 2020, 0}));
  // The 200 of 23:59:30 is past the end of the range; counted in, it would make 2 hits here.
  EXPECT_EQ(rows[2].Hits, 1);
  EXPECT_EQ(rows[2].Error, 1);
}

// Each case changes one fresh query and lists the hits of its rows. For "hours" these are
// midnight, 10:00, 11:00 (two records) and 09:00 of the next day: 1, 1, 2, 1. For "key and path"
// they are k1 /get, k2 /get and k2 /post: 3, 1, 1.
TEST_P(AnalyticsSlice, RawRecordsOfEachResolutionFilterAndSort) {
  InsertRaw("orv_analytics", kRaw);
  // The cases share one cache, so a new case needs a query that differs from the others; a
  // repeated one would be answered from the cache and not by the engine.
  struct Case {
    const char* name;
    std::function<void(Query&)> set;
    std::vector<std::int64_t> hits;  // of the rows in Sorted order
  } cases[] = {
      {"one row over the range", [](Query&) {}, {5}},
      {"hours", [](Query& q) { q.Resolution = "hour"; }, {1, 1, 2, 1}},
      {"months", [](Query& q) { q.Resolution = "month"; }, {5}},
      {"key and path", [](Query& q) { q.Group.Key = q.Group.Path = true; }, {3, 1, 1}},
      {"errors by code", [](Query& q) { q.Match.Errors = q.Group.Errors = true; }, {1, 1}},
      {"key search ignores case and is literal",
       [](Query& q) { q.Match.In = "K2", q.Group.Key = true; },
       {2}},
      {"a search pattern is not a pattern", [](Query& q) { q.Match.In = "k."; }, {}},
      {"list of keys wins over the key",
       [](Query& q) { q.Match.Key = "k1", q.Match.Keys = {"k2"}; },
       {2}},
      {"country and tags",
       [](Query& q) {
         q.Match.Country = "NO", q.Match.Tags = {"t1", "x"};
       },
       {5}},
      {"another organisation", [](Query& q) { q.Match.OrgID = "org2"; }, {}},
  };
  for (const auto& c : cases) {
    // mongomock answers a $group over no documents with one row of zeros; MongoDB and the
    // embedded engine answer nothing.
    if (engine_ == "standin" && c.hits.empty()) continue;
    // Started afresh so that no filter or grouping of an earlier case carries over.
    Query q = May4To5();
    c.set(q);
    std::vector<std::int64_t> hits;
    for (const auto& r : Raw(q)) hits.push_back(r.Hits);
    EXPECT_EQ(hits, c.hits) << c.name;
  }
  // Sorted by hits, descending, when asked.
  Query q = May4To5();
  q.Group.Key = true;
  q.Sort = {"Hits", true};
  // Read without the Raw helper, whose own sorting would hide the order that the pipeline gave.
  AggregateAnalyticsData set;
  ASSERT_TRUE(GetSliceDataFromRawLogs(Source(), q, set));
  ASSERT_EQ(set.Data.size(), 2u);
  EXPECT_EQ(set.Data[0].Id.Key, "k1");
  // k1 has three records in range and k2 two, so k1 comes first.
  EXPECT_EQ(set.Data[0].Hits, 3);
}

// The two collections hold different numbers of records, so the hits tell which one was read: 1
// for the organisation's own, 2 for the shared one.
TEST_P(AnalyticsSlice, ShardedRawRecordsComeFromTheOrganisationsCollection) {
  InsertRaw("z_orv_analyticz_org1", {kRaw[0]});
  InsertRaw("orv_analytics", {kRaw[0], kRaw[1]});
  config_->UseShardedAnlaytics = true;
  Query q = May4To5();
  q.Match.OrgID = "org1";
  auto own = Raw(q);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].Hits, 1);
  // Without an organisation there is no collection name to build, so the shared one is read
  // although sharding is still on.
  q.Match.OrgID.clear();
  auto shared = Raw(q);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].Hits, 2);
}

TEST_P(AnalyticsSlice, SecondAskingWithin600SecondsComesFromTheCache) {
  InsertRaw("orv_analytics", {kRaw[0]});
  Query q = May4To5();
  // This read puts the answer into the cache, before the second record is stored.
  ASSERT_EQ(Raw(q).front().Hits, 1);
  InsertRaw("orv_analytics", {kRaw[1]});
  EXPECT_EQ(Raw(q).front().Hits, 1);  // records that arrived since are not seen
  Query other = q;
  // Another resolution makes another cache entry, so this query goes to the store and counts both
  // records. That also shows that the second record had arrived and the 1 above was the cached
  // answer.
  other.Resolution = "none";
  EXPECT_EQ(Raw(other).front().Hits, 2);
}

// A database whose aggregations fail: the read error of an unreachable server.
class FailingDatabase : public docstore::Database {
 public:
  // Reads fail as unavailable. The writes and index calls answer "unused", so a test that came to
  // depend on one would show it by that text.
  class FailingCollection : public docstore::Collection {
   public:
    const std::string& name() const override { return name_; }
    Result<std::vector<Document>> Find(const Document&, const docstore::FindOptions&) override {
      return Fail("no reachable servers", ErrorKind::kUnavailable);
    }
    Result<std::int64_t> Count(const Document&, const docstore::CountOptions&) override {
      return Fail("no reachable servers", ErrorKind::kUnavailable);
    }
    Result<std::vector<docstore::Value>> Distinct(std::string_view, const Document&) override {
      return Fail("no reachable servers", ErrorKind::kUnavailable);
    }
    Result<docstore::Value> InsertOne(Document) override { return Fail("unused"); }
    Result<std::vector<docstore::Value>> InsertMany(std::vector<Document>) override {
      return Fail("unused");
    }
    Result<docstore::UpdateResult> UpdateOne(const Document&, const Document&, bool) override {
      return Fail("unused");
    }
    Result<docstore::UpdateResult> UpdateMany(const Document&, const Document&, bool) override {
      return Fail("unused");
    }
    Result<docstore::UpdateResult> ReplaceOne(const Document&, const Document&, bool) override {
      return Fail("unused");
    }
    Result<std::int64_t> DeleteOne(const Document&) override { return Fail("unused"); }
    Result<std::int64_t> DeleteMany(const Document&) override { return Fail("unused"); }
    Result<Document> FindAndModify(const docstore::FindAndModifyRequest&) override {
      return Fail("unused");
    }
    Result<docstore::BulkResult> BulkWrite(const std::vector<docstore::WriteModel>&) override {
      return Fail("unused");
    }
    // Fails before there is a cursor, so not a single row is read. The test below expects this
    // very message to come through unchanged.
    Result<std::unique_ptr<docstore::Cursor>> Aggregate(
        const std::vector<Document>&, const docstore::AggregateOptions&) override {
      return Fail("no reachable servers", ErrorKind::kUnavailable);
    }
    Status CreateIndex(const docstore::IndexSpec&) override { return Fail("unused"); }
    Status DropIndex(std::string_view) override { return Fail("unused"); }
    Result<std::vector<docstore::IndexSpec>> ListIndexes() override { return Fail("unused"); }
    Status Drop() override { return Fail("unused"); }

   private:
    std::string name_ = "failing";
  };
  const std::string& name() const override { return name_; }
  // The name is ignored: whichever collection the code picks, sharded or shared, its reads fail.
  std::shared_ptr<docstore::Collection> GetCollection(std::string_view) override {
    return std::make_shared<FailingCollection>();
  }
  Result<std::vector<std::string>> CollectionNames() override { return Fail("unused"); }
  Result<Document> RunCommand(const Document&) override { return Fail("unused"); }
  Status Drop() override { return Fail("unused"); }

 private:
  std::string name_ = "failing";
};

// Runs the same query first against the failing database and then against the real one. An empty
// answer stored by the first run would turn up in the second.
TEST_P(AnalyticsSlice, AFailedReadIsNotCachedAndIsTriedAgain) {
  InsertRaw("orv_analytics", {kRaw[0]});
  Query q = May4To5();
  // It shares cache_ with Source(), without which the test could not notice a wrongly cached
  // failure.
  SliceSource failing{std::make_shared<FailingDatabase>(), config_, &cache_};
  AggregateAnalyticsData set;
  auto st = GetSliceDataFromRawLogs(failing, q, set);
  // Has to be an ASSERT: the next line reads error(), which a good status does not have.
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "no reachable servers");
  EXPECT_TRUE(set.Data.empty());
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(Raw(q).size(), 1u);  // the next request reads the store
  // The complete answer is now stored, which shows that the 0 above came from the failure and not
  // from a cache that is out of use.
  EXPECT_EQ(cache_.size(), 1u);
}

// Of the four documents the first two count. The third belongs to org2 and the fourth lies after
// the range; their hits are so large that letting one in would show in the sums at once.
TEST_P(AnalyticsSlice, AggregateDocumentsOfEachQueryShape) {
  ASSERT_TRUE(Coll("orv_analytics_aggregates")
                  ->InsertMany({HourDoc("2020-05-04T10:00:00Z", "org1", 5, 2),
                                HourDoc("2020-05-04T11:00:00Z", "org1", 3, 9),
                                HourDoc("2020-05-05T11:00:00Z", "org2", 100, 100),
                                HourDoc("2020-05-06T11:00:00Z", "org1", 1000, 1000)}));
  Query q = May4To5();
  q.Match.OrgID = "org1";

  auto totals = Aggregates(q);
  ASSERT_EQ(totals.size(), 1u);
  // 5 + 2 from the first hour and 3 + 9 from the second.
  EXPECT_EQ(totals[0].Hits, 19);
  EXPECT_EQ(totals[0].Error, 2);
  EXPECT_EQ(totals[0].TimeStamp.Rfc3339(), "2020-05-04T11:00:00Z");
  // The larger of the two hourly maxima: 2 * 7 = 14 and 2 * 12 = 24.
  EXPECT_EQ(totals[0].MaxLatency, 24);
  EXPECT_EQ(totals[0].MinUpstreamLatency, 1);

  Query by_key = q;
  by_key.Group.Key = true;
  auto keys = Aggregates(by_key);
  // k2 has 2 + 9 = 11 hits and k1 has 5 + 3 = 8.
  ASSERT_EQ(keys.size(), 2u);  // most hits first
  EXPECT_EQ(keys[0].Id.Key, "k2");
  EXPECT_EQ(keys[0].Id.Alias, "k2-alias");
  EXPECT_EQ(keys[0].Hits, 11);
  EXPECT_EQ(keys[1].Hits, 8);

  Query errors = q;
  errors.Group.Errors = true;
  errors.Match.Key = "k1";
  auto codes = Aggregates(errors);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].Id.Code, 500);
  // When grouped by error code, hits count the errors of that code and not the requests: one 500
  // in each of the two hours, though k1 has 8 requests.
  EXPECT_EQ(codes[0].Hits, 2);
  EXPECT_EQ(codes[0].Error, 2);

  Query path = q;
  // Asked for with a plain dot; the stored key has it escaped. The 11 hits are those of k2, from
  // which HourDoc fills the endpoint.
  path.Match.Path = "/files/report.csv";
  EXPECT_EQ(Aggregates(path).at(0).Hits, 11);

  Query version = q;
  // The API is needed beside the version, as the stored key is made of both. The 8 hits are those
  // of k1.
  version.Match.APIID = "a1";
  version.Match.ApiVersion = "beta";
  EXPECT_EQ(Aggregates(version).at(0).Hits, 8);

  Query endpoints = q;
  // Grouping by API and path for one key reads the "keyendpoints" list of k1, whose identifiers
  // hold both columns in one encoded text.
  endpoints.Group.APIID = endpoints.Group.Path = true;
  endpoints.Match.Key = "k1";
  endpoints.Resolution = "year";
  auto by_endpoint = Aggregates(endpoints);
  // Both hours have the same endpoint and year, so they fall into one row; of the date only the
  // year is filled.
  ASSERT_EQ(by_endpoint.size(), 1u);
  EXPECT_EQ(by_endpoint[0].Id.APIID, "a1");
  EXPECT_EQ(by_endpoint[0].Id.Path, "/get");
  EXPECT_EQ(by_endpoint[0].Id.Date, (SimpleDate{0, 0, 2020, 0}));

  // A pre-group stage narrows the unwound list.
  auto only_k1 = Aggregates(
      by_key,
      Document{{"$match", Document{{"lists.apikeys.identifier", Document{{"$in", Array{"k1"}}}}}}});
  // Without the stage the same query gave two rows, k2 first. The stage names the stored path of
  // the unwound item, as it runs before the grouping.
  ASSERT_EQ(only_k1.size(), 1u);
  EXPECT_EQ(only_k1[0].Id.Key, "k1");

  // An item nobody stored gives zeros, not an error.
  Query unknown = q;
  // The documents match by time and organisation but have no country item, so they still form a
  // group, with nothing to add up.
  unknown.Match.Country = "SE";
  auto zeros = Aggregates(unknown);
  ASSERT_EQ(zeros.size(), 1u);
  EXPECT_EQ(zeros[0].Hits, 0);
}

// Of the five checks the last is after the range. The others give three rows in the order of
// Sorted: a on 4 May, b on 4 May, a on 5 May.
TEST_P(AnalyticsSlice, UptimeChecksPerTargetAndDay) {
  ASSERT_TRUE(Coll("orv_uptime_analytics")
                  ->InsertMany({Check("http://a", 200, "2020-05-04T01:00:00Z"),
                                Check("http://a", 521, "2020-05-04T01:05:00Z"),
                                Check("http://a", 503, "2020-05-05T01:00:00Z"),
                                Check("http://b", 500, "2020-05-04T02:00:00Z"),
                                Check("http://b", 200, "2020-05-07T02:00:00Z")}));
  config_->UseShardedAnlaytics = true;  // uptime has no per-organisation collection
  Query q = May4To5();
  q.Match.OrgID = "org1";
  q.Resolution = "day";
  q.Group.URL = true;
  auto rows = Uptime(q);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Id.URL, "http://a");
  EXPECT_EQ(rows[0].Id.Date, (SimpleDate{4, 5, 2020, 0}));
  EXPECT_EQ(rows[0].Hits, 2);
  EXPECT_EQ(rows[0].Success, 1);
  EXPECT_EQ(rows[0].Error, 1);  // 521 is an error
  // The later of the two checks of that day: the pipeline sorts by time, newest first, and takes
  // the first timestamp of a group.
  EXPECT_EQ(rows[0].TimeStamp.Rfc3339(), "2020-05-04T01:05:00Z");
  EXPECT_EQ(rows[0].RequestTime, 100.0);
  // The uptime pipeline makes no latency column, so the field keeps its zero.
  EXPECT_EQ(rows[0].Latency, 0.0);

  // With no day in the rows the code decides their order. Were they split by day, the 521 of 4 May
  // would come before the 503 of 5 May.
  Query failed = May4To5();
  failed.Match.URL = "http://a";
  failed.Match.Errors = true;
  failed.Group.Errors = true;
  auto codes = Uptime(failed);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].Id.Code, 503);
  EXPECT_EQ(codes[1].Id.Code, 521);
}

// The TEST_P bodies above run only once their suite is instantiated with parameters, here the
// engines.
ORV_ENGINES(AnalyticsSlice);

// Needs no store, as the choice rests on the query and the configuration. Each query covers 1 to
// 31 March 2020, and the cut-offs are read day first: "2/3/2020" is 2 March, one day after the
// start, so raw records are used. A start equal to the cut-off still uses aggregates.
TEST(AnalyticsDataSource, RawOrAggregates) {
  struct Case {
    const char* name;
    bool enabled;
    const char* cutoff;
    // Applied to the query after its dates are set. An empty set of owned APIs is still a limit,
    // so emplace() without arguments is enough to force raw records.
    std::function<void(Query&)> set;
    DataSource expected;
  } cases[] = {
      {"aggregates off", false, "", [](Query&) {}, DataSource::kRawRecords},
      {"no cut-off", true, "", [](Query&) {}, DataSource::kAggregates},
      {"multi-match", true, "", [](Query& q) { q.Match.In = "k"; }, DataSource::kRawRecords},
      {"start on the cut-off", true, "1/3/2020", [](Query&) {}, DataSource::kAggregates},
      {"start before the cut-off", true, "2/3/2020", [](Query&) {}, DataSource::kRawRecords},
      {"one-digit and two-digit parts", true, "01/03/2020", [](Query&) {}, DataSource::kAggregates},
      {"cut-off that does not parse", true, "2020-03-01", [](Query&) {}, DataSource::kRawRecords},
      {"day past the month", true, "31/2/2020", [](Query&) {}, DataSource::kRawRecords},
      {"two-digit year", true, "1/3/20", [](Query&) {}, DataSource::kRawRecords},
      {"limited to the user's APIs", true, "", [](Query& q) { q.Match.OwnedAPIIDs.emplace(); },
       DataSource::kRawRecords},
      {"one named API of a limited user", true, "",
       [](Query& q) { q.Match.APIID = "a1", q.Match.OwnedAPIIDs = {{"a1"}}; },
       DataSource::kAggregates},
      {"group switches do not matter", true, "",
       [](Query& q) { q.Group.Key = q.Group.Path = q.Group.Errors = true; },
       DataSource::kAggregates},
  };
  // Every choice made without aggregates says so at info level.
  auto& logger = orv::log::Get();
  // The messages looked for are at info level, so the logger has to let that level through.
  logger.SetLevel(orv::log::Level::Info);
  std::vector<std::string> said;
  // The hook keeps a reference to `said`, so it must be removed before this function returns.
  auto hook = logger.AddHook({orv::log::Level::Info},
                             [&](const orv::log::Record& r) { said.push_back(r.message); });
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.EnableAggregateLookups = c.enabled;
    cfg.AggregateLookupCutOff = c.cutoff;
    Query q;
    q.Start = {1, 3, 2020, 0};
    q.End = {31, 3, 2020, 0};
    c.set(q);
    // Emptied before each choice, so the count below belongs to this case alone.
    said.clear();
    EXPECT_EQ(ChooseDataSource(q, cfg), c.expected) << c.name;
    // The text is expected exactly once when lookups are switched off, and not when raw records
    // are chosen for another reason, such as a multi-match or a cut-off that does not parse.
    EXPECT_EQ(std::count(said.begin(), said.end(), "Aggregates disabled"), c.enabled ? 0 : 1)
        << c.name;
  }
  // The logger outlives this test; a hook left in it would write to a vector that is gone.
  logger.RemoveHook(hook);
}

}  // namespace
}  // namespace orv::dashboard::analytics
