// Golden stage documents of the three pipelines, built from queries.
#include "dashboard/analytics/pipelines.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/docstore/json.hpp"
#include "tests/support/dashboard/analytics_queries.hpp"

namespace orv::dashboard::analytics {
namespace {

namespace docstore = platform::docstore;

// Bad JSON in a test records a failure and yields a default value instead of stopping, so the
// comparison that follows still runs and the message shows the faulty text.
docstore::Value Json(std::string_view text) {
  auto v = docstore::ValueFromJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : docstore::Value();
}

// Wraps the stages in one array value, so a whole pipeline can be compared with a single parsed
// JSON text and printed in one piece on failure.
docstore::Value AsValue(const Stages& stages) {
  return docstore::Value(docstore::Array(stages.begin(), stages.end()));
}

using testing::May4To5;

// The eight codes are spelled out as separate equality tests, so 208 or 302 is no success. With
// kError starting at 400, a 302 adds to Hits but to neither Success nor Error.
constexpr std::string_view kSuccess =
    R"({"$sum": {"$cond": {"if": {"$or": [{"$eq": ["$Code", 200]}, {"$eq": ["$Code", 201]},
        {"$eq": ["$Code", 202]}, {"$eq": ["$Code", 203]}, {"$eq": ["$Code", 204]},
        {"$eq": ["$Code", 205]}, {"$eq": ["$Code", 206]}, {"$eq": ["$Code", 207]}]},
        "then": 1, "else": 0}}})";
constexpr std::string_view kError =
    R"({"$sum": {"$cond": {"if": {"$gte": ["$Code", 400]}, "then": 1, "else": 0}}})";

// The expected $group stage of the raw pipeline, where only the group key varies between tests.
// $first yields the latest time of a group because the stage before it sorts Timestamp descending;
// without that sort it would depend on the order in which records arrive.
std::string RawGroup(std::string_view key) {
  return std::string(R"({"$group": {"_id": )") + std::string(key) +
         R"(, "Hits": {"$sum": 1}, "RequestAvg": {"$avg": "$RequestTime"}, "Success": )" +
         std::string(kSuccess) + R"(, "Error": )" + std::string(kError) +
         R"(, "LastTimeStamp": {"$first": "$Timestamp"},
           "MaxUpstreamLatency": {"$max": "$UpstreamLatency"},
           "MinUpstreamLatency": {"$min": "$UpstreamLatency"},
           "MaxLatency": {"$max": "$Latency"}, "MinLatency": {"$min": "$Latency"},
           "Latency": {"$avg": "$Latency"}, "UpstreamLatency": {"$avg": "$UpstreamLatency"}}})";
}

// Compares a complete raw pipeline, stage by stage. Grouping by API also brings the API's name
// into the key, and the "day" resolution brings year, month and day, so that the same day number
// in two months stays two rows.
TEST(RawRecordPipeline, ApiGroupByDayWithFiltersAndSort) {
  Query q = May4To5();
  q.Resolution = "day";
  q.Group.APIID = true;
  q.Match.OrgID = "org1";
  q.Match.Key = "k1";
  q.Match.Keys = {"k2", "k3"};  // the list wins over the single key
  // As with the keys, the list wins over the single value: the expected match holds c2 and no c1.
  q.Match.OAuthId = "c1";
  q.Match.OAuthIdList = {"c2"};
  q.Match.Errors = true;
  q.Sort = {"Hits", true};
  // An ObjectId begins with four bytes of seconds since 1970, so a range of ids selects a range of
  // creation times. 5eaf5b00 is 1588550400, 4 May 2020 00:00 UTC, and 5eb1fdc4 is 1588723140, 5
  // May 23:59 UTC. The other eight bytes are zero in both bounds.
  std::string expected = R"([
    {"$match": {"_id": {"$gte": {"$oid": "5eaf5b000000000000000000"},
                        "$lte": {"$oid": "5eb1fdc40000000000000000"}},
                "apikey": {"$in": ["k2", "k3"]}, "responsecode": {"$gte": 400},
                "orgid": "org1", "oauthid": {"$in": ["c2"]}}},
    {"$sort": {"_id": 1}},
    {"$project": {"Year": "$year", "Code": "$responsecode", "Timestamp": "$timestamp",
                  "RequestTime": "$requesttime", "UpstreamLatency": "$latency.upstream",
                  "Latency": "$latency.total", "APIID": "$apiid", "APIName": "$apiname",
                  "Month": "$month", "Day": "$day"}},
    {"$sort": {"Timestamp": -1}},
    )" + RawGroup(R"({"APIID": "$APIID", "APIName": "$APIName", "Year": "$Year",
                       "Month": "$Month", "Day": "$Day"})") +
                         R"(,
    {"$sort": {"Hits": -1}}])";
  auto got = AsValue(RawPipeline(q));
  EXPECT_EQ(got, Json(expected)) << docstore::ToExtendedJson(got);
}

// Each case changes one base query and lists just what differs: the match members beside the time
// range, the group key and the number of stages. Five stages are match, sort, project, sort and
// group; a requested sort adds a sixth.
TEST(RawRecordPipeline, FilterOrderAndGroupColumns) {
  struct Case {
    const char* name;
    std::function<void(Query&)> set;
    const char* match;  // members after the range
    const char* key;    // the group key
    std::size_t stages;
  } cases[] = {
      {"no filter, no group: one row over the range", [](Query&) {}, "{}", "{}", 5},
      {"key search replaces the key and is literal",
       [](Query& q) { q.Match.Key = "k1", q.Match.In = "a.b+"; },
       R"({"apikey": {"$regex": "a\\.b\\+", "$options": "i"}})", "{}", 5},
      {"overlong search matches nothing", [](Query& q) { q.Match.In = std::string(300, 'k'); },
       R"({"apikey": {"$in": []}})", "{}", 5},
      {"every single filter",
       [](Query& q) {
         q.Match.Path = "/p", q.Match.APIID = "a1", q.Match.ApiVersion = "v1";
         // URL and APIEndpoint are set here to show that raw records are not filtered by them: the
         // expected match has a member for neither.
         q.Match.Country = "NO", q.Match.Tags = {"t1"}, q.Match.URL = "ignored";
         q.Match.APIEndpoint = "ignored";
       },
       R"({"path": "/p", "apiid": "a1", "apiversion": "v1", "geo.country.isocode": "NO",
           "tags": {"$in": ["t1"]}})",
       "{}", 5},
      {"limited to the user's APIs",
       [](Query& q) {
         // Unset and empty differ for OwnedAPIIDs. Left unset, as in the cases above, it adds no
         // condition; set but without ids, as in the next case, it gives an empty $in, which no
         // record matches. Treating the two alike would show a user without APIs the records of
         // others.
         q.Match.OwnedAPIIDs = {{"a1", "a2"}};
       },
       R"({"apiid": {"$in": ["a1", "a2"]}})", "{}", 5},
      {"a user owning no API matches none", [](Query& q) { q.Match.OwnedAPIIDs.emplace(); },
       R"({"apiid": {"$in": []}})", "{}", 5},
      {"one named API is not widened to the user's APIs",
       [](Query& q) { q.Match.APIID = "a1", q.Match.OwnedAPIIDs = {{"a2"}}; }, R"({"apiid": "a1"})",
       "{}", 5},
      {"key and path together; year adds no time column",
       [](Query& q) { q.Group.Key = true, q.Group.Path = true, q.Resolution = "year"; }, "{}",
       R"({"Apikey": "$Apikey", "Alias": "$Alias", "Path": "$Path"})", 5},
      {"errors, country and hour",
       [](Query& q) {
         // URL and APIEndpoint add no column to the raw group key, unlike Errors and Country. The
         // "hour" resolution adds the year, month and day as well, since an hour number alone
         // would merge the same hour of different days.
         q.Group.Errors = true, q.Group.Country = true, q.Group.URL = true;
         q.Group.APIEndpoint = true, q.Resolution = "hour";
       },
       "{}",
       R"({"ResponseCode": "$ResponseCode", "IsoCode": "$IsoCode", "Year": "$Year",
           "Month": "$Month", "Day": "$Day", "Hour": "$Hour"})",
       5},
      {"an unknown sort column sorts by hits",
       [](Query& q) {
         // SortColumn replaces the unknown name by "Hits", but the stage is still added and the
         // requested direction kept: true gives -1, descending.
         q.Sort = {"$where", true};
       },
       "{}", "{}", 6},
  };
  for (const auto& c : cases) {
    Query q = May4To5();
    c.set(q);
    Stages stages = RawPipeline(q);
    // Must be an assertion that ends the test, because the lines below index stages 0, 4 and 5
    // directly.
    ASSERT_EQ(stages.size(), c.stages) << c.name;
    docstore::Document match = stages[0].Get("$match")->AsDocument();
    // The time range is the same for every case and is compared in full in the test above. Erasing
    // it from this copy leaves the filters the table lists.
    match.Erase("_id");
    EXPECT_EQ(docstore::Value(match), Json(c.match)) << c.name;
    const auto& group = stages[4].Get("$group")->AsDocument();
    EXPECT_EQ(*group.Get("_id"), Json(c.key)) << c.name;
    if (c.stages == 6) {
      EXPECT_EQ(stages[5], Json(R"({"$sort": {"Hits": -1}})").AsDocument());
    }
  }
}

// Both conditions are needed for an organisation's own collection. Sharding without an
// organisation has no name to append and falls back to the shared collection, as does an
// organisation without sharding.
TEST(RawRecordPipeline, ShardedCollectionOnlyWithAnOrganisation) {
  Query q;
  EXPECT_EQ(RawCollection(q, true), "orv_analytics");
  q.Match.OrgID = "o1";
  EXPECT_EQ(RawCollection(q, true), "z_orv_analyticz_o1");
  EXPECT_EQ(RawCollection(q, false), "orv_analytics");
  EXPECT_EQ(AggregateCollection(q, true), "z_orv_analyticz_aggregate_o1");
  EXPECT_EQ(AggregateCollection(q, false), "orv_analytics_aggregates");
}

// Aggregates are selected by their "timestamp" member, with dates in milliseconds. The bounds are
// the same instants as the raw test's ids: 1588550400000 is 4 May 2020 00:00 UTC and 1588723140000
// is 5 May 23:59 UTC.
constexpr std::string_view kAggregateMatch =
    R"({"$match": {"timestamp": {"$gte": {"$date": 1588550400000},
                                 "$lte": {"$date": 1588723140000}}}})";

// The expected $group stage over counters stored under the prefix p. An aggregate document already
// stands for many requests, so Hits sums p.hits where RawGroup adds 1 per record: two documents
// with 3 and 4 hits give 7.
std::string CounterGroup(std::string_view key, const std::string& p) {
  return std::string(R"({"$group": {"_id": )") + std::string(key) + R"(,
    "Hits": {"$sum": ")" +
         p + R"(.hits"}, "RequestAvg": {"$avg": ")" + p + R"(.requesttime"},
    "Success": {"$sum": ")" +
         p + R"(.success"}, "Error": {"$sum": ")" + p + R"(.errortotal"},
    "LastTimeStamp": {"$first": ")" +
         p + R"(.lasttime"},
    "MaxUpstreamLatency": {"$max": ")" +
         p + R"(.maxupstreamlatency"},
    "MinUpstreamLatency": {"$min": ")" +
         p + R"(.minupstreamlatency"},
    "MaxLatency": {"$max": ")" +
         p + R"(.maxlatency"}, "MinLatency": {"$min": ")" + p +
         R"(.minlatency"},
    "Latency": {"$avg": ")" +
         p + R"(.latency"},
    "UpstreamLatency": {"$avg": ")" +
         p + R"(.upstreamlatency"}}})";
}

// With neither filter nor group the counters come from "$total", nothing is unwound and no sort by
// hits follows, which leaves three stages.
TEST(AggregateDocumentPipeline, TotalsWithoutFilterOrGroup) {
  Query q = May4To5();
  std::string expected = "[" + std::string(kAggregateMatch) +
                         R"(, {"$sort": {"timestamp": -1}}, )" + CounterGroup("{}", "$total") + "]";
  auto got = AsValue(AggregatePipeline(q, std::nullopt, false));
  EXPECT_EQ(got, Json(expected)) << docstore::ToExtendedJson(got);
}

TEST(AggregateDocumentPipeline, GroupedByKeyUnwindsTheKeyListAndSortsByHits) {
  Query q = May4To5();
  q.Group.Key = true;
  q.Group.Path = true;  // the first switch wins
  q.Match.OrgID = "org1";
  // The caller's extra stage must come after the unwind. There it tests one list element at a time
  // and keeps the k1 elements; before the unwind it would keep whole documents that mention k1,
  // along with the elements of their other keys.
  docstore::Document pre = Json(R"({"$match": {"lists.apikeys.identifier": "k1"}})").AsDocument();
  std::string expected =
      R"([{"$match": {"timestamp": {"$gte": {"$date": 1588550400000},
                                    "$lte": {"$date": 1588723140000}}, "orgid": "org1"}},
          {"$unwind": "$lists.apikeys"}, {"$sort": {"timestamp": -1}},
          {"$match": {"lists.apikeys.identifier": "k1"}}, )" +
      CounterGroup(R"({"Apikey": "$lists.apikeys.identifier",
                       "Alias": "$lists.apikeys.humanidentifier"})",
                   "$lists.apikeys") +
      R"(, {"$sort": {"Hits": -1}}])";
  // The last argument says that the collection is shared, which is what adds the organisation to
  // the match.
  auto got = AsValue(AggregatePipeline(q, pre, true));
  EXPECT_EQ(got, Json(expected)) << docstore::ToExtendedJson(got);
  // The organisation's own collection holds only its documents: no organisation member.
  auto own = AggregatePipeline(q, pre, false);
  EXPECT_FALSE(own[0].Get("$match")->AsDocument().Has("orgid"));
}

// An error list has one element per code with its count, so the group sums the counts rather than
// the elements. Two elements of code 500 with counts 3 and 2 give one row with Hits 5 and Error 5.
// The two columns are equal here because the list holds errors alone.
TEST(AggregateDocumentPipeline, ErrorsOfOneKeyUnwindTheErrorList) {
  Query q = May4To5();
  q.Group.Errors = true;
  q.Match.Key = "k1";
  std::string expected = "[" + std::string(kAggregateMatch) + R"(,
      {"$sort": {"timestamp": -1}}, {"$unwind": "$apikeys.k1.errorlist"},
      {"$group": {"_id": {"ResponseCode": "$apikeys.k1.errorlist.code"},
                  "Hits": {"$sum": "$apikeys.k1.errorlist.count"},
                  "Error": {"$sum": "$apikeys.k1.errorlist.count"}}}])";
  auto got = AsValue(AggregatePipeline(q, std::nullopt, false));
  EXPECT_EQ(got, Json(expected)) << docstore::ToExtendedJson(got);
}

// Checks which stored counters each kind of query reads, and that the pipeline really uses the
// chosen prefix. Several switches together can select another list than each would alone: an API
// filter reads "$apiid.a1", but with an OAuth client added the client's endpoint list is read
// instead.
TEST(AggregateDocumentPipeline, PrefixAndListOfEachQueryShape) {
  struct Case {
    const char* name;
    std::function<void(Query&)> set;
    const char* list;
    // A doubled backslash in these literals is one stored character: a dot becomes backslash, u,
    // 2, e, so /files/report.csv remains a single member name instead of a path of two.
    const char* prefix;
  } cases[] = {
      {"nothing", [](Query&) {}, "", "$total"},
      {"api filter", [](Query& q) { q.Match.APIID = "a1"; }, "", "$apiid.a1"},
      {"group by key", [](Query& q) { q.Group.Key = true; }, "$lists.apikeys", "$lists.apikeys"},
      {"api and path of a key",
       [](Query& q) { q.Group.APIID = q.Group.Path = true, q.Match.Key = "k1"; },
       "$lists.keyendpoints", "$lists.keyendpoints.k1"},
      {"api and path of an OAuth client",
       [](Query& q) { q.Group.APIID = q.Group.Path = true, q.Match.OAuthId = "c1"; },
       "$lists.oauthendpoints", "$lists.oauthendpoints.c1"},
      {"OAuth client of an API", [](Query& q) { q.Match.APIID = "a1", q.Match.OAuthId = "c1"; },
       "$lists.oauthendpoints", "$lists.oauthendpoints.c1"},
      {"api endpoint list", [](Query& q) { q.Group.APIEndpoint = true; }, "$lists.apiendpoints",
       "$lists.apiendpoints"},
      {"country list", [](Query& q) { q.Group.Country = true; }, "$lists.geo", "$lists.geo"},
      {"api list", [](Query& q) { q.Group.APIID = true; }, "$lists.apiid", "$lists.apiid"},
      {"path list", [](Query& q) { q.Group.Path = true; }, "$lists.endpoints", "$lists.endpoints"},
      {"path filter: dots escaped", [](Query& q) { q.Match.Path = "/files/report.csv"; }, "",
       "$endpoints./files/report\\u2ecsv"},
      {"version of an API", [](Query& q) { q.Match.APIID = "a1", q.Match.ApiVersion = "beta"; }, "",
       "$versions.YTE6YmV0YQ"},
      {"country", [](Query& q) { q.Match.Country = "NO"; }, "", "$geo.NO"},
      {"api endpoint", [](Query& q) { q.Match.APIEndpoint = "e1"; }, "", "$apiendpoints.e1"},
      {"first tag", [](Query& q) { q.Match.Tags = {"t1"}; }, "", "$tags.t1"},
      {"a key with a dot and a dollar stays one member", [](Query& q) { q.Match.Key = "$a.b"; }, "",
       "$apikeys.\\u24a\\u2eb"},
      {"an OAuth id in a list path is escaped",
       [](Query& q) { q.Group.APIID = q.Group.Path = true, q.Match.OAuthId = "c.1"; },
       "$lists.oauthendpoints", "$lists.oauthendpoints.c\\u2e1"},
  };
  for (const auto& c : cases) {
    Query q = May4To5();
    c.set(q);
    auto target = ChooseAggregateTarget(q);
    EXPECT_EQ(target.list_path, c.list) << c.name;
    EXPECT_EQ(target.prefix, c.prefix) << c.name;
    auto stages = AggregatePipeline(q, std::nullopt, false);
    // When a list is unwound, a sort by hits follows the group, which is then the second stage
    // from the end, as for "$lists.geo". Without a list the group comes last, as for "$total".
    const auto& group = stages[stages.size() - (target.list_path.empty() ? 1 : 2)];
    // Ties the two functions together: for the prefix "$total" the pipeline must sum
    // "$total.hits". A change to the choice that the pipeline did not follow would fail here.
    EXPECT_EQ(*group.Get("$group")->AsDocument().Get("Hits"),
              docstore::Value(docstore::Document{{"$sum", std::string(c.prefix) + ".hits"}}))
        << c.name;
  }
}

// Time columns come from the aggregate's "timeid" member, not from the top-level fields raw
// records use. Here "year" does add a Year column, which it does not in the raw pipeline, while
// "week" adds none. Grouping by URL adds nothing to the key, so its case has time columns only.
TEST(AggregateDocumentPipeline, GroupKeyOfEachSwitchAndResolution) {
  struct Case {
    std::function<void(Query&)> set;
    const char* key;
  } cases[] = {
      {[](Query& q) { q.Group.Country = true, q.Resolution = "year"; },
       R"({"IsoCode": "$lists.geo.identifier", "Year": "$timeid.year"})"},
      {[](Query& q) { q.Group.APIID = q.Group.Path = true, q.Resolution = "month"; },
       R"({"Endpoint": "$lists.apiid.identifier", "Year": "$timeid.year",
           "Month": "$timeid.month"})"},
      {[](Query& q) { q.Group.APIID = true, q.Resolution = "hour"; },
       R"({"APIID": "$lists.apiid.identifier", "APIName": "$lists.apiid.humanidentifier",
           "Year": "$timeid.year", "Month": "$timeid.month", "Day": "$timeid.day",
           "Hour": "$timeid.hour"})"},
      {[](Query& q) { q.Group.APIEndpoint = true, q.Resolution = "week"; },
       R"({"Path": "$lists.apiendpoints.humanidentifier"})"},
      {[](Query& q) { q.Group.URL = true, q.Resolution = "day"; },
       R"({"Year": "$timeid.year", "Month": "$timeid.month", "Day": "$timeid.day"})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Query q = May4To5();
    cases[i].set(q);
    auto stages = AggregatePipeline(q, std::nullopt, false);
    for (const auto& s : stages) {
      // The position of the group stage depends on whether the query unwinds a list, so it is
      // found by its member name rather than by index.
      if (const auto* g = s.Get("$group")) {
        EXPECT_EQ(*g->AsDocument().Get("_id"), Json(cases[i].key)) << "case " << i;
      }
    }
  }
}

// Uptime checks share traits of both other pipelines: the range is matched on "timestamp" as for
// aggregates, but each document is one check, so Hits adds 1 as for raw records. The group has no
// latency columns.
TEST(UptimePipeline, TargetErrorsByDay) {
  Query q = May4To5();
  q.Resolution = "day";
  q.Group.URL = true;
  // Group.Errors and Match.Errors are independent. The first adds ResponseCode to the key, the
  // second keeps codes of 400 and above. The response code is projected twice, as Code for the
  // success and error counts and as ResponseCode for the key.
  q.Group.Errors = true;
  q.Group.Country = true;  // not an uptime column
  q.Match.URL = "http://a";
  q.Match.Errors = true;
  q.Match.OrgID = "org1";
  q.Match.Country = "NO";  // not an uptime filter
  q.Match.OwnedAPIIDs = {{"a1"}};
  q.Sort = {"Error", true};
  std::string expected = R"([
    {"$match": {"timestamp": {"$gte": {"$date": 1588550400000}, "$lte": {"$date": 1588723140000}},
                "responsecode": {"$gte": 400}, "url": "http://a", "apiid": {"$in": ["a1"]},
                "orgid": "org1"}},
    {"$project": {"Year": "$year", "Code": "$responsecode", "Timestamp": "$timestamp",
                  "RequestTime": "$requesttime", "ResponseCode": "$responsecode", "URL": "$url",
                  "Month": "$month", "Day": "$day"}},
    {"$sort": {"Timestamp": -1}},
    {"$group": {"_id": {"ResponseCode": "$ResponseCode", "URL": "$URL", "Year": "$Year",
                        "Month": "$Month", "Day": "$Day"},
                "Hits": {"$sum": 1}, "RequestAvg": {"$avg": "$RequestTime"},
                "Success": )" +
                         std::string(kSuccess) + R"(, "Error": )" + std::string(kError) + R"(,
                "LastTimeStamp": {"$first": "$Timestamp"}}},
    {"$sort": {"Error": -1}}])";
  auto got = AsValue(UptimePipeline(q, std::nullopt));
  EXPECT_EQ(got, Json(expected)) << docstore::ToExtendedJson(got);
}

}  // namespace
}  // namespace orv::dashboard::analytics
