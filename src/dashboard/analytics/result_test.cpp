/*
 * Checks how result documents become rows, how rows are sorted and how the answer is written. Most
 * documents are given as extended JSON text, so a test can fix the exact stored type of a number
 * or date. The cases pair each normal reading with its odd inputs: wrong types, nulls, malformed
 * endpoints and missing counts. No store is read.
 */
#include "dashboard/analytics/result.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/docstore/json.hpp"
#include "tests/support/platform/docstore_engines.hpp"

namespace orv::dashboard::analytics {
namespace {

namespace docstore = platform::docstore;

using docstore::testing::D;

// The response code is text here and the latency bounds are 64-bit integers, so the test covers
// conversion as well as the mapping of names, such as Apikey to Key and IsoCode to ISOCountry.
TEST(UnpackAggregate, ReadsEveryColumnOfTheGroupKeyAndRow) {
  auto row = UnpackAggregate(D(R"({
      "_id": {"ResponseCode": "404", "Path": "/get", "APIID": "a1", "Apikey": "k1",
              "Alias": "alias", "URL": "http://u", "IsoCode": "NO", "APIName": "Orders",
              "Year": 2020, "Month": 5, "Day": 4, "Hour": 13},
      "Hits": 7, "Success": 5, "Error": 2, "LastTimeStamp": {"$date": "2020-05-04T13:30:00Z"},
      "RequestAvg": 12.5, "Latency": 10.0, "UpstreamLatency": 8.0,
      "MaxLatency": {"$numberLong": "30"}, "MinLatency": {"$numberLong": "1"},
      "MaxUpstreamLatency": {"$numberLong": "20"}, "MinUpstreamLatency": {"$numberLong": "2"}})"));
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(row->Id.Code, 404);
  EXPECT_EQ(row->Id.Path, "/get");
  EXPECT_EQ(row->Id.APIID, "a1");
  EXPECT_EQ(row->Id.Key, "k1");
  EXPECT_EQ(row->Id.Alias, "alias");
  EXPECT_EQ(row->Id.URL, "http://u");
  EXPECT_EQ(row->Id.ISOCountry, "NO");
  EXPECT_EQ(row->Id.APIName, "Orders");
  // SimpleDate is filled in the order day, month, year, hour: this is 4 May 2020, 13 o'clock.
  EXPECT_EQ(row->Id.Date, (SimpleDate{4, 5, 2020, 13}));
  EXPECT_EQ(row->Hits, 7);
  EXPECT_EQ(row->Success, 5);
  EXPECT_EQ(row->Error, 2);
  EXPECT_EQ(row->TimeStamp.Rfc3339(), "2020-05-04T13:30:00Z");
  EXPECT_EQ(row->RequestTime, 12.5);
  EXPECT_EQ(row->Latency, 10.0);
  EXPECT_EQ(row->UpstreamLatency, 8.0);
  EXPECT_EQ(row->MaxLatency, 30);
  EXPECT_EQ(row->MinLatency, 1);
  EXPECT_EQ(row->MaxUpstreamLatency, 20);
  EXPECT_EQ(row->MinUpstreamLatency, 2);
}

// 5000000000 does not fit in 32 bits, so it shows that counts stay 64 bits wide. Doubles are cut
// toward zero, 7.9 to 7 and -2.5 to -2, and neither text nor null counts as a number.
TEST(UnpackAggregate, CountsOfEveryNumberWidthDecode) {
  struct Case {
    const char* hits;
    std::int64_t expected;
  } cases[] = {{"3", 3},       {R"({"$numberLong": "5000000000"})", 5000000000},
               {"7.9", 7},     {"-2.5", -2},
               {R"("12")", 0}, {"null", 0}};
  for (const auto& c : cases) {
    auto row = UnpackAggregate(D(std::string(R"({"_id": {}, "Hits": )") + c.hits + "}"));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->Hits, c.expected) << c.hits;
  }
}

TEST(UnpackAggregate, EndpointSplitsIntoApiAndPathOrFails) {
  // "a1:/get" and "a1:/x:y" in unpadded standard Base64.
  auto row = UnpackAggregate(D(R"({"_id": {"Endpoint": "YTE6L2dldA"}})"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Id.APIID, "a1");
  EXPECT_EQ(row->Id.Path, "/get");

  // The explicit Path wins over the decoded one, while the API id, which has no explicit member
  // here, still comes from the endpoint.
  auto replaced = UnpackAggregate(D(R"({"_id": {"Endpoint": "YTE6L2dldA", "Path": "/p"}})"));
  EXPECT_EQ(replaced->Id.Path, "/p");
  EXPECT_EQ(replaced->Id.APIID, "a1");

  // An exclamation mark is outside the Base64 alphabet, so decoding itself fails; the message must
  // begin with the raw field text.
  auto not_base64 = UnpackAggregate(D(R"({"_id": {"Endpoint": "!!"}})"));
  ASSERT_FALSE(not_base64.has_value());
  EXPECT_EQ(not_base64.error().message.rfind("Error while decoding field !!: ", 0), 0u);

  // This one decodes properly, to "a1:/x:y", but the second colon makes the split ambiguous, so it
  // fails with the other message.
  auto three_parts = UnpackAggregate(D(R"({"_id": {"Endpoint": "YTE6L3g6eQ"}})"));
  ASSERT_FALSE(three_parts.has_value());
  EXPECT_EQ(three_parts.error().message, "field value is invalid: YTE6L3g6eQ");
}

TEST(UnpackAggregate, OddValuesBecomeZero) {
  auto row =
      UnpackAggregate(D(R"({"_id": {"ResponseCode": "abc"}, "RequestAvg": null, "Hits": true})"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Id.Code, 0);
  EXPECT_EQ(row->Hits, 0);
  EXPECT_TRUE(row->TimeStamp.IsZero());
  // Plain JSON cannot express NaN, so this document is built directly instead of being parsed from
  // text.
  docstore::Document nan{{"_id", docstore::Document{}}, {"RequestAvg", std::nan("")}};
  EXPECT_EQ(UnpackAggregate(nan)->RequestTime, 0.0);
}

// APIID and Latency are present in the document but must stay at their defaults in the row,
// because the uptime reader does not look at them.
TEST(UnpackUptime, ReadsOnlyUptimeColumns) {
  auto row = UnpackUptime(D(R"({
      "_id": {"ResponseCode": 521, "URL": "http://a", "Apikey": "k", "Path": "/p",
              "APIID": "ignored", "Year": 2020, "Month": 5, "Day": 4},
      "Hits": 2, "Success": 0, "Error": 2, "RequestAvg": 100.0,
      "LastTimeStamp": {"$date": "2020-05-04T01:05:00Z"}, "Latency": 9.0})"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Id.Code, 521);
  EXPECT_EQ(row->Id.URL, "http://a");
  EXPECT_EQ(row->Id.Key, "k");
  EXPECT_EQ(row->Id.Path, "/p");
  EXPECT_EQ(row->Id.APIID, "");
  EXPECT_EQ(row->Error, 2);
  EXPECT_EQ(row->Latency, 0.0);
  EXPECT_EQ(row->RequestTime, 100.0);

  // A group key that is not a document and a missing Hits count each refuse the row. A null
  // average does not: it is read as 0.
  EXPECT_FALSE(UnpackUptime(D(R"({"_id": "x", "Hits": 1, "Success": 1, "Error": 0})")));
  EXPECT_FALSE(UnpackUptime(D(R"({"_id": {}, "Success": 1, "Error": 0})")));
  auto no_average = UnpackUptime(D(R"({"_id": {}, "Hits": 1, "Success": 1, "Error": 0,
                                       "RequestAvg": null})"));
  ASSERT_TRUE(no_average.has_value());
  EXPECT_EQ(no_average->RequestTime, 0.0);
}

// The hits serve as row labels. The undated rows 3 and 6 come first, then 4 from 2019, then 2 and
// 5, which share hour 2 and keep their order, and last 1 at hour 10. Hours must compare as
// numbers: as text, "10" would come before "2".
TEST(SortByDate, ComparesTheHourAndKeepsTheOrderOfEqualDates) {
  auto row = [](SimpleDate d, std::int64_t hits) {
    ResultUnit r;
    r.Id.Date = d;
    r.Hits = hits;
    return r;
  };
  std::vector<ResultUnit> rows = {row({5, 3, 2020, 10}, 1), row({5, 3, 2020, 2}, 2),
                                  row({0, 0, 0, 0}, 3),     row({1, 4, 2019, 0}, 4),
                                  row({5, 3, 2020, 2}, 5),  row({0, 0, 0, 0}, 6)};
  SortByDate(rows);
  std::vector<std::int64_t> order;
  for (const auto& r : rows) order.push_back(r.Hits);
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 6, 4, 2, 5, 1}));
}

// Pins the text byte for byte, so a change in the order or name of a member fails here. The date
// parts sit directly inside "id" rather than in an object of their own.
TEST(AnswerJson, RowsInTheirMemberOrderAndNullWhenNothingWasFound) {
  AggregateAnalyticsData set;
  EXPECT_EQ(AnswerJson(set), R"({"data":null,"pages":0})");
  set.found = true;  // rows were found, then filtered away
  set.Pages = 1;
  EXPECT_EQ(AnswerJson(set), R"({"data":[],"pages":1})");
  ResultUnit r;
  r.Id.Date = {5, 3, 2020, 0};
  r.Id.APIID = "a<1>";
  r.Hits = 3;
  r.RequestTime = 12.5;
  set.Data = {r};
  EXPECT_EQ(AnswerJson(set),
            R"({"data":[{"id":{"day":5,"month":3,"year":2020,"hour":0,"code":0,"path":"",)"
            R"("key":"","alias":"","url":"","iso_country":"","api_id":"a\u003c1\u003e",)"
            R"("api_name":""},"hits":3,"success":0,"error":0,)"
            R"("last_hit":"0001-01-01T00:00:00Z","request_time":12.5,"latency":0,)"
            R"("upstream_latency":0,"max_upstream_latency":0,"min_upstream_latency":0,)"
            R"("max_latency":0,"min_latency":0}],"pages":1})");
}

}  // namespace
}  // namespace orv::dashboard::analytics
