/*
 * Checks the request-log browser from form values through filter and stored records to the JSON
 * answer. Parsing and filter tests use a fixed clock and an in-memory form, so they need no store.
 * The store tests insert records through the fixture, then read them back with ReadLogRecords to
 * check order, limit, organisation and choice of collection. The last test looks at the answer
 * text alone.
 */
#include "dashboard/analytics/request_log.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/platform/docstore_engines.hpp"

namespace orv::dashboard::analytics {
namespace {

namespace docstore = platform::docstore;
using docstore::DateTime;
using docstore::Document;
using docstore::testing::D;

// Stands in for the form lookup of a request: the closure owns the map, so it stays usable after
// this call returns, and a key that is not in the map reads as "", as FormValue requires.
FormValue Form(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view key) {
    auto it = values.find(std::string(key));
    return it == values.end() ? std::string() : it->second;
  };
}

// A fixed "now" makes the default end time an exact value that the tests can compare with.
const record::Time kNow = record::Time::FromUnix(1600000000);

// An empty form is valid: the start stays the zero time and the end falls back to the passed
// clock.
TEST(LogRequest, ReadsTheFormValues) {
  auto empty = ParseLogRequest(Form({}), kNow);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->StartTimeStamp.IsZero());
  EXPECT_EQ(empty->EndTimeStamp, kNow);

  auto full = ParseLogRequest(Form({{"start", "1583020800"},
                                    {"end", "1583107200"},
                                    {"key", "k1"},
                                    {"api", "a1"},
                                    {"errors", "1"},
                                    {"errorcode", "404"},
                                    {"success", "true"}}),
                              kNow);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->StartTimeStamp.Rfc3339(), "2020-03-01T00:00:00Z");
  EXPECT_EQ(full->EndTimeStamp.Rfc3339(), "2020-03-02T00:00:00Z");
  EXPECT_EQ(full->ForKey, "k1");
  EXPECT_EQ(full->ForAPI, "a1");
  EXPECT_TRUE(full->ErrorsOnly);
  EXPECT_EQ(full->ErrorCode, "404");
  EXPECT_FALSE(full->SuccessOnly);  // only "1" switches it on

  // Text that is not a number and a fraction both fail the whole parse instead of falling back to
  // a default.
  EXPECT_FALSE(ParseLogRequest(Form({{"start", "abc"}}), kNow).has_value());
  EXPECT_FALSE(ParseLogRequest(Form({{"end", "1.5"}}), kNow).has_value());
}

// The switches rank success, errors, then errorcode: with success and errors both set only the $lt
// 400 bound remains, and errors beats an exact code of 404. A code that is not a number adds no
// condition, and "true" does not switch errors on.
TEST(LogRequest, FilterOfEachResponseCodeSwitch) {
  struct Case {
    std::map<std::string, std::string> form;
    const char* code;  // the "responsecode" member, or "" for none
  } cases[] = {
      {{}, ""},
      {{{"errorcode", "404"}}, "404"},
      {{{"errorcode", "abc"}}, ""},
      {{{"errors", "1"}, {"errorcode", "404"}}, R"({"$gte": 400})"},
      {{{"errors", "true"}}, ""},
      {{{"success", "1"}, {"errors", "1"}}, R"({"$lt": 400})"},
  };
  for (const auto& c : cases) {
    auto request = ParseLogRequest(Form(c.form), kNow);
    ASSERT_TRUE(request.has_value());
    Document filter = LogFilter(*request);
    const docstore::Value* code = filter.Get("responsecode");
    // Get yields a null pointer for a member that is not there, so an empty expected code means
    // that the filter must not mention the response code at all, not that it holds an empty value.
    if (std::string_view(c.code).empty()) {
      EXPECT_EQ(code, nullptr) << docstore::ToExtendedJson(filter);
    } else {
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(*code, *docstore::ValueFromJson(c.code)) << docstore::ToExtendedJson(filter);
    }
  }
  auto keyed = ParseLogRequest(Form({{"key", "k1"}, {"api", "a1"}}), kNow);
  Document filter = LogFilter(*keyed);
  EXPECT_EQ(*filter.Get("apikey"), docstore::Value("k1"));
  EXPECT_EQ(*filter.Get("apiid"), docstore::Value("a1"));
  // Both time bounds are in the filter even when the form gave none: the zero time becomes the
  // lower bound and the clock the upper one, both inclusive.
  EXPECT_EQ(*filter.Get("timestamp"),
            docstore::Value(Document{{"$gte", DateTime{record::Time().UnixMillis()}},
                                     {"$lte", DateTime{kNow.UnixMillis()}}}));
}

// Runs against a real store engine per test parameter. Insert writes records whose path carries
// their index, so a test can tell from a path which minute a record belongs to.
class RequestLogStore : public docstore::testing::EngineTest {
 protected:
  // `n` records of the organisation, one a minute from 1 March 2020 00:00 UTC.
  void Insert(const std::string& collection, const char* org, int n, int code = 200) {
    std::vector<Document> docs;
    // Record i is stamped i minutes after the first one, so a higher index means a newer record;
    // the store time is in milliseconds, hence the factor 1000.
    for (int i = 0; i < n; ++i) {
      docs.push_back(Document{
          {"method", "GET"},
          {"path", "/p" + std::to_string(i)},
          {"contentlength", std::int64_t{12}},
          {"responsecode", code},
          {"apikey", "k1"},
          {"timestamp", DateTime{(1583020800LL + i * 60) * 1000}},
          {"orgid", org},
          {"requesttime", std::int64_t{7}},
          {"geo", Document{{"country", Document{{"isocode", "NO"}}},
                           {"city", Document{{"geonameid", std::int64_t{3143244}},
                                             {"names", Document{{"en", "Oslo"}}}}},
                           {"location", Document{{"latitude", 59.9}, {"longitude", 10.7}}}}},
          {"tags", docstore::Array{"t1"}}});
    }
    ASSERT_TRUE(Coll(collection)->InsertMany(docs));
  }
};

// With 1005 records, /p0 to /p1004, the limit of 1000 keeps /p1004 down to /p5 and drops the five
// oldest. The end time lies well after the last record, so only the limit cuts the result.
TEST_P(RequestLogStore, NewestRecordsOfTheOrganisationAtMostAThousand) {
  Insert("orv_analytics", "org1", 1005);
  Insert("orv_analytics", "org2", 3, 500);
  auto request = ParseLogRequest(Form({}), record::Time::FromUnix(1700000000));
  auto records = ReadLogRecords(*db_, "org1", *request, false);
  ASSERT_TRUE(records.has_value()) << records.error().message;
  ASSERT_EQ(records->size(), 1000u);
  EXPECT_EQ(records->front().Path, "/p1004");
  EXPECT_EQ(records->back().Path, "/p5");
  const LogRecord& r = records->front();
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.ContentLength, 12);
  EXPECT_EQ(r.OrgID, "org1");
  EXPECT_EQ(r.Geo.Country.ISOCode, "NO");
  EXPECT_EQ(r.Geo.City.GeoNameID, 3143244u);
  EXPECT_EQ(r.Geo.City.Names.at("en"), "Oslo");
  EXPECT_EQ(r.Geo.Location.Latitude, 59.9);
  EXPECT_EQ(r.Tags, std::vector<std::string>{"t1"});

  // A start time keeps the records from that moment on; errors of another organisation are
  // not seen, but a user without an organisation sees every organisation's.
  auto later = ParseLogRequest(Form({{"start", "1583080500"}}), record::Time::FromUnix(1700000000));
  // The start is 59700 seconds after the first record, which is minute 995; the bound is
  // inclusive, so records 995 to 1004 remain, ten in all.
  EXPECT_EQ(ReadLogRecords(*db_, "org1", *later, false)->size(), 10u);
  auto errors = ParseLogRequest(Form({{"errors", "1"}}), record::Time::FromUnix(1700000000));
  EXPECT_EQ(ReadLogRecords(*db_, "org1", *errors, false)->size(), 0u);
  EXPECT_EQ(ReadLogRecords(*db_, "", *errors, false)->size(), 3u);
}

TEST_P(RequestLogStore, ShardedRecordsComeFromTheOrganisationsCollection) {
  Insert("z_orv_analyticz_org1", "other", 2);  // no organisation member is asked for there
  Insert("orv_analytics", "org1", 5);
  auto request = ParseLogRequest(Form({}), record::Time::FromUnix(1700000000));
  // The same organisation gives two or five records depending only on the sharded flag: the two
  // hits carry another organisation's id, which shows that the sharded read does not filter on it.
  EXPECT_EQ(ReadLogRecords(*db_, "org1", *request, true)->size(), 2u);
  EXPECT_EQ(ReadLogRecords(*db_, "org1", *request, false)->size(), 5u);
}

// GoogleTest runs TEST_P cases only for the parameters of an instantiation, so the suite has to be
// named here.
ORV_ENGINES(RequestLogStore);

TEST(LogAnswer, NullDataWhenNothingMatched) {
  EXPECT_EQ(LogAnswerJson({}, 1), R"({"data":null,"pages":1})");
  LogRecord r;
  r.Method = "GET";
  auto json = LogAnswerJson({r}, -1);
  // A match of rfind at position 0 is a prefix test: the record's members must come in their
  // declared order, beginning with Method.
  EXPECT_EQ(json.rfind(R"({"data":[{"Method":"GET","Host":"",)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("Geo":{"Country":{"ISOCode":""},"City":{"GeoNameID":0,"Names":{}},)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("pages":-1})"), std::string::npos);
}

}  // namespace
}  // namespace orv::dashboard::analytics
