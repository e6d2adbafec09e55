// Aggregation as the analytics pipelines use it, run against every engine.
#include <algorithm>

#include "lib/record/time.hpp"
#include "tests/support/platform/docstore_engines.hpp"

namespace orv::platform::docstore::testing {
namespace {

// Feeds small hand-made collections through aggregation pipelines and compares the resulting rows
// with values that can be worked out from the inserted documents. Each test fills a collection,
// builds its stages from JSON text or Document literals and, for pipelines expected to succeed,
// gets the rows through a helper that drains the cursor and records any error as a test failure.
// Where a pipeline leaves row order open, both sides are put in _id order before they are
// compared. A few checks depend on the engine's name or features, because engines differ in those
// answers.
class Aggregation : public EngineTest {
 protected:
  // A failure to open or drain the cursor is recorded without ending the test, and the caller then
  // gets no rows. That is why callers assert the row count before they index. A test that expects
  // an empty result still fails on an error, through the expectations here.
  std::vector<Document> Run(const std::shared_ptr<Collection>& c,
                            const std::vector<Document>& pipeline) {
    AggregateOptions options;
    // Set for each pipeline run through this helper, so the option is exercised on all engines
    // even though the data here is tiny.
    options.allow_disk_use = true;
    auto cursor = c->Aggregate(pipeline, options);
    EXPECT_TRUE(cursor.has_value()) << (cursor ? "" : cursor.error().message);
    if (!cursor) return {};
    auto rows = (*cursor)->All();
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message);
    return rows ? *rows : std::vector<Document>{};
  }

  // Rows keyed by their _id, for results whose order the pipeline leaves open.
  static std::vector<Document> ById(std::vector<Document> rows) {
    // Dereferences _id in both rows, so each row must have one. The rows are a by-value copy,
    // which lets a caller check the pipeline's own order first and sort afterwards.
    std::sort(rows.begin(), rows.end(), [](const Document& a, const Document& b) {
      return Compare(*a.Get("_id"), *b.Get("_id")) < 0;
    });
    return rows;
  }

  // Rows with "_id" as their first member, by _id (mongomock writes "_id" last and leaves
  // the order of groups open).
  static std::vector<Document> IdFirst(std::vector<Document> docs) {
    // Rebuilds each document with _id in front and the other members in their existing order, so a
    // result and its expected document line up whichever end the engine wrote _id at. A row
    // without _id can't be passed in.
    for (auto& d : docs) {
      Document out{{"_id", *d.Get("_id")}};
      for (const auto& f : d) {
        if (f.key != "_id") out.Append(f.key, f.value);
      }
      // Replaced after the inner loop has finished, since that loop is still reading d.
      d = std::move(out);
    }
    return ById(std::move(docs));
  }

  // Builds an id whose first four bytes are the Unix seconds, high byte first, and whose last byte
  // is n; the seven between stay zero. Ids therefore sort by time and then by n, and n = 0 gives
  // the lowest id of its second, which makes it usable as a range bound. For 2020-05-04T10:15:00Z
  // the seconds are 1588587300, so the id starts 5e af eb 24. The text must parse, and n must fit
  // in one byte to stay distinct.
  static ObjectId IdAt(const char* rfc3339, int n) {
    auto t = record::Time::Parse(rfc3339);
    std::array<std::uint8_t, 12> b{};
    auto s = static_cast<std::uint32_t>(t->UnixSeconds());
    b[0] = s >> 24;
    b[1] = s >> 16;
    b[2] = s >> 8;
    b[3] = s;
    b[11] = static_cast<std::uint8_t>(n);
    return ObjectId::FromBytes(b);
  }

  // Goes through milliseconds just as the fixtures' timestamps do, so expected and stored dates
  // are built the same way. The text must be a valid time, as the parse result is dereferenced
  // unchecked.
  static Value Date(const char* rfc3339) {
    return Value(DateTime{record::Time::Parse(rfc3339)->UnixMillis()});
  }
};

// One raw request record as the analytics writer stores it.
Document RawRecord(ObjectId id, const char* when, const char* api, const char* api_name, int code,
                   double request_time, std::int64_t total, std::int64_t upstream,
                   const char* key) {
  // A time that doesn't parse has no value to take here, so the fixture strings must be valid RFC
  // 3339.
  auto t = record::Time::Parse(when).value();
  auto civil = t.Rfc3339();  // "YYYY-MM-DDTHH:MM:SSZ"
  // The date parts are cut from fixed positions in the text: "2020-05-04T10:15:00Z" gives 2020, 5,
  // 4 and 10. They are stored as int, while the two latencies are 64-bit; the type checks on
  // aggregated columns depend on that difference.
  return Document{{"_id", id},
                  {"year", std::stoi(civil.substr(0, 4))},
                  {"month", std::stoi(civil.substr(5, 2))},
                  {"day", std::stoi(civil.substr(8, 2))},
                  {"hour", std::stoi(civil.substr(11, 2))},
                  {"responsecode", code},
                  {"timestamp", DateTime{t.UnixMillis()}},
                  {"requesttime", request_time},
                  {"latency", Document{{"total", total}, {"upstream", upstream}}},
                  {"apikey", key},
                  {"alias", std::string(key) + "-alias"},
                  {"path", "/get"},
                  {"apiid", api},
                  {"apiname", api_name},
                  {"orgid", "org1"},
                  {"geo", Document{{"country", Document{{"isocode", "NO"}}}}},
                  {"tags", Array{"t1"}}};
}

// Appends two counters to a $group stage, each summing 1 or 0 per document. The code argument is a
// field path such as "$Code" and must name the member as it stands when it reaches the group,
// after any $project. The group comes in by value, so the caller has to use the returned document.
Document SuccessAndErrorColumns(Document group, const char* code) {
  Array eqs;
  // One equality test for each code from 200 to 207, joined by $or below. Codes such as 208 or 302
  // match none of them and are below 400, so they raise Hits but neither of these two counters.
  for (int c = 200; c <= 207; ++c) eqs.push_back(Document{{"$eq", Array{code, c}}});
  group.Append(
      "Success",
      Document{{"$sum",
                Document{{"$cond",
                          Document{{"if", Document{{"$or", eqs}}}, {"then", 1}, {"else", 0}}}}}});
  group.Append(
      "Error",
      Document{{"$sum", Document{{"$cond", Document{{"if", Document{{"$gte", Array{code, 400}}}},
                                                    {"then", 1},
                                                    {"else", 0}}}}}});
  return group;
}

TEST_P(Aggregation, RawRecordPipelineGroupsByApiAndDay) {
  auto c = Coll("orv_analytics");
  // Six records, of which four survive the match. The fifth, at 23:59:30, lies past the upper
  // bound of 23:59:00, and the sixth is from the day before the range. The four left form three
  // groups: a1 on 4 May with two hits, a1 on 5 May with one, and a2 on 4 May with one.
  std::vector<Document> records = {
      RawRecord(IdAt("2020-05-04T10:15:00Z", 1), "2020-05-04T10:15:00Z", "a1", "Orders", 200, 10, 8,
                5, "k1"),
      RawRecord(IdAt("2020-05-04T11:00:00Z", 2), "2020-05-04T11:00:00Z", "a1", "Orders", 302, 20,
                12, 9, "k1"),
      RawRecord(IdAt("2020-05-05T09:00:00Z", 3), "2020-05-05T09:00:00Z", "a1", "Orders", 404, 30,
                20, 15, "k2"),
      RawRecord(IdAt("2020-05-04T12:00:00Z", 4), "2020-05-04T12:00:00Z", "a2", "Users", 201, 40, 4,
                2, "k1"),
      RawRecord(IdAt("2020-05-05T23:59:30Z", 5), "2020-05-05T23:59:30Z", "a1", "Orders", 200, 50, 1,
                1, "k1"),
      RawRecord(IdAt("2020-05-03T23:00:00Z", 6), "2020-05-03T23:00:00Z", "a1", "Orders", 200, 60, 1,
                1, "k1"),
  };
  ASSERT_TRUE(c->InsertMany(records));
  ASSERT_TRUE(c->CreateIndex(IndexSpec{D(R"({"apiid": 1})"), "", false}));

  // Range bounds as object ids: 4 May 00:00 to 5 May 23:59 (seconds and the rest zero).
  Document match{{"_id", Document{{"$gte", IdAt("2020-05-04T00:00:00Z", 0)},
                                  {"$lte", IdAt("2020-05-05T23:59:00Z", 0)}}},
                 {"orgid", "org1"},
                 {"tags", Document{{"$in", Array{"t1", "t9"}}}}};
  // Renames the stored members, so the later stages must use the new names: "$Latency" is now
  // latency.total and "$UpstreamLatency" is latency.upstream. _id isn't excluded, so it passes
  // through as well.
  Document project = D(R"({"Year": "$year", "Code": "$responsecode", "Timestamp": "$timestamp",
      "RequestTime": "$requesttime", "UpstreamLatency": "$latency.upstream", "Latency": "$latency.total",
      "APIID": "$apiid", "APIName": "$apiname", "Month": "$month", "Day": "$day"})");
  Document group = SuccessAndErrorColumns(
      D(R"({"_id": {"APIID": "$APIID", "APIName": "$APIName", "Year": "$Year", "Month": "$Month", "Day": "$Day"},
            "Hits": {"$sum": 1}, "RequestAvg": {"$avg": "$RequestTime"}})"),
      "$Code");
  // LastTimeStamp takes the first value the group meets, so it is the newest one only because a
  // descending sort on Timestamp comes right before the group.
  for (const auto& f : D(R"({"LastTimeStamp": {"$first": "$Timestamp"},
      "MaxUpstreamLatency": {"$max": "$UpstreamLatency"}, "MinUpstreamLatency": {"$min": "$UpstreamLatency"},
      "MaxLatency": {"$max": "$Latency"}, "MinLatency": {"$min": "$Latency"},
      "Latency": {"$avg": "$Latency"}, "UpstreamLatency": {"$avg": "$UpstreamLatency"}})")) {
    group.Append(f.key, f.value);
  }
  // Stage order matters. The match has to use the stored names and so comes before the projection,
  // while the second sort and the group use the projected names. The last sort orders finished
  // groups by Hits alone, so the two groups with one hit each may come in either order.
  std::vector<Document> pipeline = {
      Document{{"$match", match}},     D(R"({"$sort": {"_id": 1}})"),
      Document{{"$project", project}}, D(R"({"$sort": {"Timestamp": -1}})"),
      Document{{"$group", group}},     D(R"({"$sort": {"Hits": -1}})")};
  auto rows = Run(c, pipeline);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Get("Hits")->AsInteger(), 2);  // sorted by hits first

  // Fixes the order for the checks below. The keys compare member by member, APIID first and Day
  // last, which gives a1 on day 4, a1 on day 5, then a2.
  auto by_id = ById(rows);
  Document first = by_id[0];
  EXPECT_EQ(
      *first.Get("_id"),
      Value(D(R"({"APIID": "a1", "APIName": "Orders", "Year": 2020, "Month": 5, "Day": 4})")));
  EXPECT_EQ(*first.Get("Hits"), Value(2));
  EXPECT_EQ(*first.Get("Success"), Value(1));  // 302 is neither success nor error
  EXPECT_EQ(*first.Get("Error"), Value(0));
  // The group holds request times 10 and 20, total latencies 8 and 12, and upstream latencies 5
  // and 9. That gives averages of 15, 10 and 7, a maximum latency of 12 and a minimum upstream
  // latency of 5.
  EXPECT_EQ(*first.Get("RequestAvg"), Value(15.0));
  EXPECT_EQ(*first.Get("LastTimeStamp"), Date("2020-05-04T11:00:00Z"));  // the newest record
  EXPECT_EQ(*first.Get("MaxLatency"), Value(std::int64_t{12}));
  EXPECT_EQ(*first.Get("MinUpstreamLatency"), Value(std::int64_t{5}));
  EXPECT_EQ(*first.Get("Latency"), Value(10.0));
  EXPECT_EQ(*first.Get("UpstreamLatency"), Value(7.0));

  EXPECT_EQ(
      *by_id[1].Get("_id"),
      Value(D(R"({"APIID": "a1", "APIName": "Orders", "Year": 2020, "Month": 5, "Day": 5})")));
  EXPECT_EQ(*by_id[1].Get("Error"), Value(1));  // 404; the 23:59:30 record is outside
  EXPECT_EQ(*by_id[1].Get("Hits"), Value(1));
  EXPECT_EQ(*by_id[2].Get("_id"),
            Value(D(R"({"APIID": "a2", "APIName": "Users", "Year": 2020, "Month": 5, "Day": 4})")));
  EXPECT_EQ(*by_id[2].Get("Success"), Value(1));

  // Checks the numeric types apart from the values: adding int32 ones stays int32, $max hands back
  // the stored 64-bit value, and $avg gives a double.
  EXPECT_EQ(first.Get("Hits")->type(), Type::kInt32);
  EXPECT_EQ(first.Get("MaxLatency")->type(), Type::kInt64);
  EXPECT_EQ(first.Get("RequestAvg")->type(), Type::kDouble);

  // With neither group columns nor a resolution: one row over the whole range.
  std::vector<Document> totals = {Document{{"$match", match}}, Document{{"$project", project}},
                                  D(R"({"$group": {"_id": {}, "Hits": {"$sum": 1}}})")};
  // The constant group key puts the four matched records, 2 + 1 + 1 from the groups above, into a
  // single row.
  auto total = Run(c, totals);
  ASSERT_EQ(total.size(), 1u);
  if (engine_ != "standin") {  // mongomock makes the empty key null
    EXPECT_EQ(*total[0].Get("_id"), Value(Document{})) << ToExtendedJson(total[0]);
  }
  EXPECT_EQ(*total[0].Get("Hits"), Value(4));

  // A key pattern match (case-insensitive) narrows to one key.
  std::vector<Document> by_key = {
      D(R"({"$match": {"apikey": {"$regex": "K2", "$options": "i"}}})"),
      D(R"({"$group": {"_id": {"Apikey": "$apikey", "Alias": "$alias"}, "Hits": {"$sum": 1}}})")};
  // Only the 404 record carries "k2", which the upper-case pattern reaches through the "i" option.
  // This pipeline has no date match, so it reads all six records.
  auto keys = Run(c, by_key);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(*keys[0].Get("_id"), Value(D(R"({"Apikey": "k2", "Alias": "k2-alias"})")));
}

// One hourly aggregate document as the analytics writer stores it.
Document HourDoc(const char* when, std::int64_t hour, const char* key1, std::int64_t hits1,
                 const char* key2, std::int64_t hits2) {
  // Makes one set of counters whose figures all follow from hits and errors. With 5 hits and 1
  // error: success 4, requesttime 50.0, maxlatency 10, minlatency 5, and an errorlist with one
  // entry for code 500. With no errors the list is present but empty, so unwinding it yields no
  // rows.
  auto counters = [&](std::int64_t hits, std::int64_t errors, const char* id) {
    Document d{{"hits", hits},
               {"success", hits - errors},
               {"errortotal", errors},
               {"requesttime", 10.0 * static_cast<double>(hits)},
               {"lasttime", DateTime{record::Time::Parse(when)->UnixMillis()}},
               {"maxlatency", hits * 2},
               {"minlatency", hits},
               {"latency", 1.5},
               {"errorlist", errors ? Array{Document{{"code", 500}, {"count", errors}}} : Array{}}};
    // Totals and per-API counters pass null and so carry no identifier; entries of the apikeys
    // list pass their key.
    if (id) {
      d.Append("identifier", id);
      d.Append("humanidentifier", std::string(id) + "-alias");
    }
    return d;
  };
  // The single error of each document is charged to key1, and the totals repeat it. The year,
  // month and day in timeid are constants, so it is timestamp that places a document inside or
  // outside a date range.
  return Document{
      {"timestamp", DateTime{record::Time::Parse(when)->UnixMillis()}},
      {"timeid", Document{{"year", 2020}, {"month", 5}, {"day", 4}, {"hour", hour}}},
      {"orgid", "org1"},
      {"total", counters(hits1 + hits2, 1, nullptr)},
      {"apiid", Document{{"a1", counters(hits1 + hits2, 1, nullptr)}}},
      {"lists", Document{{"apikeys", Array{counters(hits1, 1, key1), counters(hits2, 0, key2)}}}}};
}

TEST_P(Aggregation, AggregateDocumentPipelinesUnwindListsAndSumCounters) {
  auto c = Coll("orv_analytics_aggregates");
  // The 6 May document falls outside the match, and its counts of 100 are large enough to show in
  // any sum it leaked into.
  ASSERT_TRUE(c->InsertMany({HourDoc("2020-05-04T10:00:00Z", 10, "k1", 5, "k2", 2),
                             HourDoc("2020-05-04T11:00:00Z", 11, "k1", 3, "k3", 9),
                             HourDoc("2020-05-06T11:00:00Z", 11, "k1", 100, "k2", 100)}));
  Document match{
      {"$match", Document{{"timestamp", Document{{"$gte", Date("2020-05-04T00:00:00Z")},
                                                 {"$lte", Date("2020-05-05T23:59:00Z")}}}}}};

  // Grouped by key: one row per key, most hits first.
  auto rows =
      Run(c, {match, D(R"({"$unwind": "$lists.apikeys"})"), D(R"({"$sort": {"timestamp": -1}})"),
              D(R"({"$group": {"_id": {"Apikey": "$lists.apikeys.identifier",
                                                  "Alias": "$lists.apikeys.humanidentifier"},
                                          "Hits": {"$sum": "$lists.apikeys.hits"},
                                          "Success": {"$sum": "$lists.apikeys.success"},
                                          "RequestAvg": {"$avg": "$lists.apikeys.requesttime"},
                                          "LastTimeStamp": {"$first": "$lists.apikeys.lasttime"},
                                          "MaxLatency": {"$max": "$lists.apikeys.maxlatency"}}})"),
              D(R"({"$sort": {"Hits": -1}})")});
  // Two matched documents with two list entries each unwind to four rows, and these group into k1,
  // k2 and k3.
  ASSERT_EQ(rows.size(), 3u);
  // Sums are 9 for k3, 5 + 3 = 8 for k1 and 2 for k2, so the descending sort puts k3 first.
  EXPECT_EQ(*rows[0].Get("_id"), Value(D(R"({"Apikey": "k3", "Alias": "k3-alias"})")));
  EXPECT_EQ(*rows[1].Get("_id"), Value(D(R"({"Apikey": "k1", "Alias": "k1-alias"})")));
  EXPECT_EQ(*rows[1].Get("Hits"), Value(std::int64_t{8}));
  // k1 has 4 successes in the first hour and 2 in the second. Its request times of 50 and 30
  // average 40, the sort by time makes 11:00 the first value met, and the larger maxlatency is 2 *
  // 5 = 10.
  EXPECT_EQ(*rows[1].Get("Success"), Value(std::int64_t{6}));
  EXPECT_EQ(*rows[1].Get("RequestAvg"), Value(40.0));
  EXPECT_EQ(*rows[1].Get("LastTimeStamp"), Date("2020-05-04T11:00:00Z"));
  EXPECT_EQ(*rows[1].Get("MaxLatency"), Value(std::int64_t{10}));

  // Errors by response code for one key.
  auto errors = Run(c, {match, D(R"({"$unwind": "$lists.apikeys"})"),
                        D(R"({"$match": {"lists.apikeys.identifier": "k1"}})"),
                        D(R"({"$unwind": "$lists.apikeys.errorlist"})"),
                        D(R"({"$group": {"_id": {"ResponseCode": "$lists.apikeys.errorlist.code"},
                                            "Hits": {"$sum": "$lists.apikeys.errorlist.count"},
                                            "Error": {"$sum": "$lists.apikeys.errorlist.count"}}})")});
  // The identifier match sits between the two unwinds because it tests a single list entry, which
  // exists only after the first unwind. k1 has one error of code 500 in each matched hour, hence
  // one row with a count of 2.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].Get("_id"), Value(D(R"({"ResponseCode": 500})")));
  EXPECT_EQ(*errors[0].Get("Hits"), Value(std::int64_t{2}));

  // Totals by hour; a counter path that no document has sums to zero.
  auto hours = Run(c, {match, D(R"({"$sort": {"timestamp": -1}})"),
                       D(R"({"$group": {"_id": {"Year": "$timeid.year", "Hour": "$timeid.hour"},
                                           "Hits": {"$sum": "$total.hits"},
                                           "Nothing": {"$sum": "$apiid.zz.hits"},
                                           "NoAvg": {"$avg": "$apiid.zz.requesttime"}}})")});
  hours = ById(hours);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_EQ(*hours[0].Get("_id"), Value(D(R"({"Year": 2020, "Hour": 10})")));
  EXPECT_EQ(*hours[0].Get("Hits"), Value(std::int64_t{7}));
  EXPECT_EQ(*hours[1].Get("Hits"), Value(std::int64_t{12}));
  // With no values to work on, $sum gives 0 but $avg gives null, so code that reads an average
  // must be ready for null.
  EXPECT_EQ(*hours[0].Get("Nothing"), Value(0));
  EXPECT_TRUE(hours[0].Get("NoAvg")->IsNull());
}

TEST_P(Aggregation, UptimePipelineCountsFailedChecksPerTarget) {
  auto c = Coll("orv_uptime_analytics");
  // Builds one stored check result. The day is cut from the time's text so that it agrees with
  // timestamp, and the other date parts are constants.
  auto check = [](const char* url, int code, const char* when) {
    auto t = record::Time::Parse(when).value();
    return Document{{"url", url},
                    {"responsecode", code},
                    {"timestamp", DateTime{t.UnixMillis()}},
                    {"requesttime", 100.0},
                    {"orgid", "org1"},
                    {"year", 2020},
                    {"month", 5},
                    {"day", std::stoi(t.Rfc3339().substr(8, 2))},
                    {"hour", 1}};
  };
  ASSERT_TRUE(c->InsertMany({check("http://a", 200, "2020-05-04T01:00:00Z"),
                             check("http://a", 521, "2020-05-04T01:05:00Z"),
                             check("http://a", 503, "2020-05-05T01:00:00Z"),
                             check("http://b", 500, "2020-05-04T02:00:00Z")}));
  // "$URL", "$Code" and the other capitalised paths exist only after the $project stage below, so
  // this group can't be placed ahead of it.
  Document group = SuccessAndErrorColumns(
      D(R"({"_id": {"URL": "$URL", "Year": "$Year", "Month": "$Month", "Day": "$Day"},
            "Hits": {"$sum": 1}, "RequestAvg": {"$avg": "$RequestTime"},
            "LastTimeStamp": {"$first": "$Timestamp"}})"),
      "$Code");
  auto rows = Run(
      c,
      {Document{{"$match", Document{{"timestamp", Document{{"$gte", Date("2020-05-04T00:00:00Z")},
                                                           {"$lte", Date("2020-05-05T23:59:00Z")}}},
                                    {"url", "http://a"},
                                    {"responsecode", Document{{"$gte", 400}}}}}},
       D(R"({"$project": {"Year": "$year", "Code": "$responsecode", "Timestamp": "$timestamp",
                                         "RequestTime": "$requesttime", "URL": "$url", "Month": "$month",
                                         "Day": "$day"}})"),
       D(R"({"$sort": {"Timestamp": -1}})"), Document{{"$group", group}}});
  rows = ById(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0].Get("_id"),
            Value(D(R"({"URL": "http://a", "Year": 2020, "Month": 5, "Day": 4})")));
  EXPECT_EQ(*rows[0].Get("Hits"), Value(1));
  EXPECT_EQ(*rows[0].Get("Error"), Value(1));  // 521 counts as an error
  EXPECT_EQ(*rows[0].Get("Success"), Value(0));
  EXPECT_EQ(*rows[0].Get("RequestAvg"), Value(100.0));
  EXPECT_EQ(*rows[1].Get("LastTimeStamp"), Date("2020-05-05T01:00:00Z"));
}

TEST_P(Aggregation, TypeAndMissingValueRules) {
  auto c = Coll("rules");
  // The gaps are deliberate inputs to the rules below: document 2 has no b and an empty l,
  // document 3 has a null l and neither a nor b, and document 4 has no a, b, l or s.
  ASSERT_TRUE(c->InsertMany(Ds(R"([
    {"_id": 1, "g": "x", "n": 2147483647, "a": 1, "b": 2, "l": [1, 2], "s": "p"},
    {"_id": 2, "g": "x", "n": 1, "a": 1, "l": [], "s": "q"},
    {"_id": 3, "g": "y", "n": 5, "l": null, "s": "p"},
    {"_id": 4, "g": "y", "n": 1.5}
  ])")));
  // $sum of int32 values past the int32 range becomes int64; doubles make it a double.
  auto sums = ById(Run(c, {D(R"({"$group": {"_id": "$g", "total": {"$sum": "$n"},
                                               "firsts": {"$push": "$s"}, "set": {"$addToSet": "$s"},
                                               "last": {"$last": "$s"}, "min": {"$min": "$s"}}})")}));
  ASSERT_EQ(sums.size(), 2u);
  // Group x adds 2147483647 and 1, one more than int32 can hold. Group y adds 5 and 1.5, so its
  // total is a double.
  EXPECT_EQ(*sums[0].Get("total"), Value(std::int64_t{2147483648}));
  EXPECT_EQ(*sums[1].Get("total"), Value(6.5));
  EXPECT_EQ(*sums[0].Get("firsts"), Value(Array{"p", "q"}));
  EXPECT_EQ(*sums[1].Get("firsts"), Value(Array{"p"}));  // missing values are not pushed
  EXPECT_EQ(*sums[0].Get("min"), Value("p"));
  EXPECT_EQ(sums[0].Get("total")->type(), Type::kInt64);
  // Document 4 has no s, so the set for y holds just "p".
  EXPECT_EQ(sums[1].Get("set")->AsArray().size(), 1u);

  // Missing members are left out of group keys.
  auto keys = ById(Run(c, {D(R"({"$group": {"_id": {"a": "$a", "b": "$b"}, "n": {"$sum": 1}}})")}));
  // Documents 3 and 4 have neither member and share the empty key; document 2 gives {a: 1} and
  // document 1 gives both. In key order an empty document comes first, and a document comes before
  // a longer one that starts with the same members.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(*keys[0].Get("_id"), Value(Document{}));
  EXPECT_EQ(*keys[1].Get("_id"), Value(D(R"({"a": 1})")));
  EXPECT_EQ(*keys[2].Get("_id"), Value(D(R"({"a": 1, "b": 2})")));

  // $unwind drops missing, null and empty arrays unless asked to keep them.
  EXPECT_EQ(Run(c, {D(R"({"$unwind": "$l"})")}).size(), 2u);
  auto kept = Run(c, {D(R"({"$unwind": {"path": "$l", "preserveNullAndEmptyArrays": true}})"),
                      D(R"({"$sort": {"_id": 1}})")});
  // Document 1 gives two rows and the other three documents one each. Index 2 is therefore
  // document 2, the one with the empty array.
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(*kept[0].Get("l"), Value(1));
  EXPECT_FALSE(kept[2].Has("l"));  // the empty array is left out

  auto counted = Run(c, {D(R"({"$match": {"g": "x"}})"), D(R"({"$count": "n"})")});
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(*counted[0].Get("n"), Value(2));
  if (engine_ != "standin") {  // mongomock answers {"n": 0}; MongoDB answers nothing
    EXPECT_TRUE(Run(c, {D(R"({"$match": {"g": "zz"}})"), D(R"({"$count": "n"})")}).empty());
  }

  // Descending ids are 4, 3, 2, 1; skipping one and limiting to two leaves 3 and 2. Rows are
  // compared in order, because the sort fixes it.
  auto paged = Run(c, {D(R"({"$sort": {"_id": -1}})"), D(R"({"$skip": 1})"), D(R"({"$limit": 2})"),
                       D(R"({"$project": {"_id": 1}})")});
  EXPECT_EQ(paged, Ds(R"([{"_id": 3}, {"_id": 2}])"));
}

TEST_P(Aggregation, ExpressionsAndDateParts) {
  auto c = Coll("exprs");
  // The date is a leap day with a fraction of a second, z is present but null, and "$nothing"
  // below names a member that doesn't exist.
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 1, "t": {"$date": "2020-02-29T23:45:30.250Z"},
                                 "u": {"$date": "2020-02-29T23:45:00Z"}, "x": 7, "y": 2, "z": null})")));
  // x = 7 and y = 2 give a ratio of 3.5, a product of 7 * 2 * 2 = 28 and a difference of 5. Adding
  // to a missing member gives null and not an error, and $ifNull replaces the null z but keeps x.
  auto rows = Run(c, {D(R"({"$project": {
      "_id": 0,
      "year": {"$year": "$t"}, "month": {"$month": "$t"}, "day": {"$dayOfMonth": "$t"},
      "hour": {"$hour": "$t"}, "minute": {"$minute": "$t"},
      "text": {"$dateToString": {"format": "%Y-%m-%d %H:%M:%S", "date": "$t"}},
      "ratio": {"$divide": ["$x", "$y"]}, "product": {"$multiply": ["$x", "$y", 2]},
      "diff": {"$subtract": ["$x", "$y"]}, "fallback": {"$ifNull": ["$z", "none"]},
      "kept": {"$ifNull": ["$x", "none"]}, "missing": {"$add": ["$nothing", 1]},
      "big": {"$cond": [{"$gt": ["$x", 5]}, "yes", "no"]},
      "both": {"$and": [{"$eq": ["$x", 7]}, {"$ne": ["$y", 7]}]},
      "either": {"$or": [{"$lt": ["$x", 0]}, {"$lte": ["$y", 2]}]},
      "neither": {"$not": [{"$gte": ["$x", 7]}]}}})")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], D(R"({"year": 2020, "month": 2, "day": 29, "hour": 23, "minute": 45,
      "text": "2020-02-29 23:45:30", "ratio": 3.5, "product": 28, "diff": 5,
      "fallback": "none", "kept": 7, "missing": null, "big": "yes", "both": true, "either": true,
      "neither": false})"))
      << ToExtendedJson(rows[0]);

  // Subtracting two dates gives milliseconds as a 64-bit number: 23:45:30.250 less 23:45:00 is
  // 30250. Adding or subtracting a plain number treats it as milliseconds and gives a date again,
  // so 60000 moves the time back one minute.
  if (Has(Feature::kDateArithmetic)) {
    auto ms = Run(c, {D(R"({"$project": {"_id": 0,
        "t": {"$dateToString": {"format": "%H:%M:%S.%L", "date": "$t"}},
        "ms": {"$subtract": ["$t", "$u"]}, "later": {"$add": ["$u", 1000]},
        "earlier": {"$subtract": ["$u", 60000]}}})")});
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0], D(R"({"t": "23:45:30.250", "ms": {"$numberLong": "30250"},
        "later": {"$date": "2020-02-29T23:45:01Z"}, "earlier": {"$date": "2020-02-29T23:44:00Z"}})"))
        << ToExtendedJson(ms[0]);
  }

  // Calls Aggregate directly, since the shared helper would record the expected error as a
  // failure. An engine may report the division by zero when the cursor is opened or only when it
  // is read, and either passes. The second test runs only if there is a cursor.
  auto bad = c->Aggregate({D(R"({"$project": {"r": {"$divide": ["$x", 0]}}})")});
  bool failed = !bad.has_value() || !(*bad)->All().has_value();
  EXPECT_TRUE(failed);
}

TEST_P(Aggregation, SortsBeforeAGroupDecideFirstLastAndGroupOrder) {
  auto c = Coll("sorted_groups");
  // Inserted out of _id order; t ties between a1, a3 and c6.
  ASSERT_TRUE(c->InsertMany(Ds(R"([
    {"_id": 3, "g": "a", "t": 5, "v": "a3"}, {"_id": 1, "g": "a", "t": 5, "v": "a1"},
    {"_id": 2, "g": "b", "t": 9, "v": "b2"}, {"_id": 5, "g": "a", "t": 7, "v": "a5"},
    {"_id": 4, "g": "b", "t": 1, "v": "b4"}, {"_id": 6, "g": "c", "t": 5, "v": "c6"}
  ])")));
  // Sorted: b2, a5, a1, a3, c6, b4 (the _id order breaks the ties of t).
  auto rows = Run(c, {D(R"({"$match": {"t": {"$gte": 0}}})"), D(R"({"$sort": {"_id": 1}})"),
                      D(R"({"$project": {"g": 1, "t": 1, "v": 1}})"), D(R"({"$sort": {"t": -1}})"),
                      D(R"({"$group": {"_id": "$g", "first": {"$first": "$v"},
                                          "last": {"$last": "$v"}, "n": {"$sum": 1},
                                          "top": {"$max": "$t"}}})")});
  // Listed in the order the groups first appear in the sorted stream. The second sort names only
  // t, so a1 coming before a3, and with it a's last value of a3, depends on the earlier _id order
  // surviving the tie.
  auto expected = Ds(R"([{"_id": "b", "first": "b2", "last": "b4", "n": 2, "top": 9},
                         {"_id": "a", "first": "a5", "last": "a3", "n": 3, "top": 7},
                         {"_id": "c", "first": "c6", "last": "c6", "n": 1, "top": 5}])");
  // mongomock writes "_id" last and leaves the order of the groups open.
  auto id_first = IdFirst;
  if (engine_ == "standin") {
    EXPECT_EQ(id_first(rows), ById(expected));
  } else {
    EXPECT_EQ(rows, expected);
  }
  // An order-keeping accumulator sees the sorted stream.
  auto pushed = Run(c, {D(R"({"$sort": {"t": -1, "_id": 1}})"),
                        D(R"({"$group": {"_id": "$g", "all": {"$push": "$v"}}})")});
  // Here _id is an explicit second sort key, so the pushed order within each group is fully
  // determined. The groups themselves have no final sort and are therefore compared by _id.
  EXPECT_EQ(id_first(pushed), ById(Ds(R"([{"_id": "a", "all": ["a5", "a1", "a3"]},
                                          {"_id": "b", "all": ["b2", "b4"]},
                                          {"_id": "c", "all": ["c6"]}])")));
}

// A projection of field paths before a group: the group sees what the projection makes,
// whether the engine makes projected documents or reads the stored fields in their place.
TEST_P(Aggregation, GroupsSeeOnlyWhatAProjectionBeforeThemMakes) {
  auto c = Coll("projected_groups");
  ASSERT_TRUE(c->InsertMany(Ds(R"([
    {"_id": 1, "g": "a", "x": 10, "s": {"u": 3}},
    {"_id": 2, "g": "b", "x": 20, "s": {"u": 7}},
    {"_id": 3, "g": "a", "x": 30, "s": {"u": 5}}
  ])")));
  // Each case gives a wrong answer if stored fields are read without applying the projection. With
  // x left out, the sums must be 0, where the stored x would give 40 and 20. With g and x swapped,
  // both new members come from the original document, so group "a" sums 10 + 30. A sort on the
  // omitted x ties all rows and leaves _id to decide.
  struct Case {
    const char* what;
    const char* pipeline;
    const char* expected;
  } cases[] = {
      {"renamed members, a sort and a dotted source",
       R"([{"$project": {"G": "$g", "X": "$x", "U": "$s.u"}}, {"$sort": {"X": -1}},
           {"$group": {"_id": "$G", "first": {"$first": "$X"}, "top": {"$max": "$U"}, "n": {"$sum": 1}}}])",
       R"([{"_id": "a", "first": 30, "top": 5, "n": 2}, {"_id": "b", "first": 20, "top": 7, "n": 1}])"},
      {"a member the projection leaves out is missing",
       R"([{"$project": {"g": 1}}, {"$group": {"_id": "$g", "s": {"$sum": "$x"}}}])",
       R"([{"_id": "a", "s": 0}, {"_id": "b", "s": 0}])"},
      {"_id left out",
       R"([{"$project": {"_id": 0, "g": 1}}, {"$group": {"_id": "$_id", "n": {"$sum": 1}}}])",
       R"([{"_id": null, "n": 3}])"},
      {"_id made from another field",
       R"([{"$project": {"_id": "$g", "x": 1}}, {"$group": {"_id": "$_id", "s": {"$sum": "$x"}}}])",
       R"([{"_id": "a", "s": 40}, {"_id": "b", "s": 20}])"},
      {"two names swapped",
       R"([{"$project": {"g": "$x", "x": "$g"}}, {"$group": {"_id": "$x", "s": {"$sum": "$g"}}}])",
       R"([{"_id": "a", "s": 40}, {"_id": "b", "s": 20}])"},
      {"a part of a projected member",
       R"([{"$project": {"S": "$s"}}, {"$group": {"_id": null, "u": {"$sum": "$S.u"}}}])",
       R"([{"_id": null, "u": 15}])"},
      {"a literal that looks like a field path",
       R"([{"$project": {"G": "$g"}}, {"$group": {"_id": "$G", "tag": {"$first": {"$literal": "$G"}}}}])",
       R"([{"_id": "a", "tag": "$G"}, {"_id": "b", "tag": "$G"}])"},
      {"a sort on a member read from a dotted path",
       R"([{"$project": {"g": 1, "U": "$s.u"}}, {"$sort": {"U": 1}},
           {"$group": {"_id": "$g", "first": {"$first": "$U"}}}])",
       R"([{"_id": "a", "first": 3}, {"_id": "b", "first": 7}])"},
      {"a sort on a member the projection leaves out",
       R"([{"$project": {"g": 1}}, {"$sort": {"x": -1, "_id": 1}},
           {"$group": {"_id": "$g", "first": {"$first": "$_id"}}}])",
       R"([{"_id": "a", "first": 1}, {"_id": "b", "first": 2}])"},
  };
  for (const auto& k : cases) {
    // Both sides go through the same reordering, so neither the place of _id nor the order of the
    // groups can fail a case.
    auto rows = IdFirst(Run(c, Ds(k.pipeline)));
    // Collects the actual rows as text so that a failing case shows its name and what came back.
    std::string seen;
    for (const auto& row : rows) seen += ToExtendedJson(row) + " ";
    EXPECT_EQ(rows, IdFirst(Ds(k.expected))) << k.what << ": " << seen;
  }
  // The whole document a group reads is the projected one.
  auto rows = Run(c, Ds(R"([{"$project": {"G": "$g"}},
                             {"$group": {"_id": "$G", "doc": {"$first": "$$ROOT"}}}])"));
  ASSERT_EQ(rows.size(), 2u);
  // The projection keeps _id unless told otherwise, so $$ROOT holds exactly _id and G. The stored
  // g, x and s must not show through.
  for (const auto& row : rows) {
    const Document& doc = row.Get("doc")->AsDocument();
    EXPECT_EQ(doc.size(), 2u) << ToExtendedJson(row);
    EXPECT_EQ(*doc.Get("G"), *row.Get("_id"));
    EXPECT_FALSE(doc.Has("x"));
  }
}

ORV_ENGINES(Aggregation);

}  // namespace
}  // namespace orv::platform::docstore::testing
