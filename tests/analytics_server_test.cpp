// The analytics, uptime and request-log endpoints through the running dashboard: real
// sockets, a real Redis, the embedded store (and the MongoDB stand-in for a few routes),
// records written into the store as the analytics writer stores them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/config.hpp"
#include "dashboard/access/api_auth.hpp"
#include "dashboard/analytics/api/lookups.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/portal/cookie_store.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/services/mongo.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "lib/record/time.hpp"
#include "platform/docstore/store.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/dashboard/analytics_queries.hpp"
#include "tests/support/mongo_standin.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

namespace docstore = platform::docstore;
using docstore::Array;
using docstore::DateTime;
using docstore::Document;
using record::Json;
using test_support::DashboardFixture;
using test_support::HttpReply;

constexpr const char* kSecret = "analytics-admin-secret";
// The MyActivity test puts this value into PortalSessionSecret and also signs its own cookies with
// it, so the dashboard accepts a cookie that no sign-in produced. Both sides must use the same
// constant.
constexpr const char* kPortalKey = "portal-session-signing-key-36-chars!";

using dashboard::analytics::testing::IdAt;
using dashboard::analytics::testing::Millis;

// One request in short form; RawRecord expands it into a stored document. The rows of kRaw are
// initialised by position, so the order of these fields matters.
struct Raw {
  const char* when;
  const char* api;
  // The expected counts treat 404 and 500 as errors and 200 and 201 as successes.
  int code;
  const char* key;
  const char* path;
  const char* country;
  // Empty when the request came without an OAuth client; the record then still has the field,
  // holding an empty string.
  const char* oauth;
};

// Requests of org1 (and one of org2) on 4 and 5 May 2020.
const std::vector<Raw> kRaw = {
    {"2020-05-04T10:15:00Z", "a1", 200, "k1", "/get", "NO", ""},
    {"2020-05-04T11:00:00Z", "a1", 404, "k1", "/files/report.csv", "NO", ""},
    {"2020-05-04T11:30:00Z", "a2", 500, "k2", "/post", "SE", "c1"},
    {"2020-05-05T09:00:00Z", "a1", 201, "k2", "/get", "SE", "c1"},
    {"2020-05-05T13:00:00Z", "a2", 200, "k3", "/get", "NO", ""},
};

// The store keeps year, month, day and hour beside the timestamp, so all five are derived from the
// one time to stay consistent. The number n goes into the _id: records made from the same row need
// different values of n, as with 0, 99 and 1000 upwards for kRaw[0].
Document RawRecord(const Raw& r, int n, const char* org) {
  // The parse result is used unchecked, so the time must be valid. The fixed positions of the
  // printed form then give the parts: 2020-05-04T10:15:00Z yields 2020, 5, 4 and 10.
  std::string t = record::Time::Parse(r.when)->Rfc3339();
  return Document{{"_id", IdAt(r.when, n)},
                  {"year", std::stoi(t.substr(0, 4))},
                  {"month", std::stoi(t.substr(5, 2))},
                  {"day", std::stoi(t.substr(8, 2))},
                  {"hour", std::stoi(t.substr(11, 2))},
                  {"method", "GET"},
                  {"responsecode", r.code},
                  {"timestamp", DateTime{Millis(r.when)}},
                  {"requesttime", 10.0},
                  {"latency", Document{{"total", std::int64_t{10}}, {"upstream", std::int64_t{4}}}},
                  {"apikey", r.key},
                  {"alias", std::string(r.key) + "-alias"},
                  {"path", r.path},
                  {"apiid", r.api},
                  {"apiname", std::string(r.api) + "-name"},
                  {"orgid", org},
                  {"oauthid", r.oauth},
                  {"geo", Document{{"country", Document{{"isocode", r.country}}}}},
                  {"tags", Array{"t1"}}};
}

// One uptime check, with its date parts cut out of the printed time as in RawRecord. The
// organisation is a placeholder, because the real id exists only once the server has made it; Seed
// overwrites it before inserting.
Document Check(const char* url, const char* api, int code, const char* when) {
  std::string t = record::Time::Parse(when)->Rfc3339();
  return Document{{"url", url},
                  {"apiid", api},
                  {"responsecode", code},
                  {"timestamp", DateTime{Millis(when)}},
                  {"requesttime", 100.0},
                  {"orgid", "ORG"},
                  {"year", std::stoi(t.substr(0, 4))},
                  {"month", std::stoi(t.substr(5, 2))},
                  {"day", std::stoi(t.substr(8, 2))},
                  {"hour", std::stoi(t.substr(11, 2))}};
}

// Two lowercase digits per byte, so "a1:" becomes "61313a". The loop variable is unsigned so that
// a byte above 0x7f is not formatted as a negative number. A prefix of the text stays a prefix of
// the hexadecimal form, which the endpoint lookup by prefix relies on.
std::string Hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// One hourly aggregate document with per-endpoint entries.
Document HourDoc(const char* when, const char* org, std::int64_t get_hits, std::int64_t post_hits) {
  // Makes one counter block in which every hit is a success. The total and the list entries share
  // this shape; the total has empty identifiers.
  auto counters = [&](std::int64_t hits, std::string id, std::string human) {
    return Document{{"hits", hits},
                    {"success", hits},
                    {"errortotal", std::int64_t{0}},
                    {"requesttime", 5.0},
                    {"lasttime", DateTime{Millis(when)}},
                    {"identifier", id},
                    {"humanidentifier", human},
                    {"errorlist", Array{}}};
  };
  std::string t = record::Time::Parse(when)->Rfc3339();
  // Year and month are fixed, so the given time must lie in May 2020. The hits for a1 and a2
  // appear once by endpoint and once by API, and the total is their sum: 3 and 1 give 4. An
  // endpoint's identifier is the hexadecimal of API, version and path joined by colons.
  return Document{
      {"timestamp", DateTime{Millis(when)}},
      {"orgid", org},
      {"timeid", Document{{"year", 2020},
                          {"month", 5},
                          {"day", std::stoi(t.substr(8, 2))},
                          {"hour", std::stoi(t.substr(11, 2))}}},
      {"total", counters(get_hits + post_hits, "", "")},
      {"lists", Document{{"apiendpoints", Array{counters(get_hits, Hex("a1:v1:/get"), "/get"),
                                                counters(post_hits, Hex("a2:v1:/post"), "/post")}},
                         {"apiid", Array{counters(get_hits, "a1", "One"),
                                         counters(post_hits, "a2", "Two")}}}}};
}

// A body that is not JSON becomes a default value instead of a failure, which is why many checks
// print the raw body as well.
Json Body(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : Json();
}

// Adds up the hits of the rows under "data". An answer whose data is missing or null counts as 0,
// and so does a row without hits, so an empty answer can be compared like any other.
std::int64_t TotalHits(const Json& answer) {
  std::int64_t n = 0;
  if (answer.contains("data") && answer["data"].is_array()) {
    for (const auto& row : answer["data"]) n += row.value("hits", 0);
  }
  return n;
}

// Each test calls Start itself, since the configuration differs from test to test and must be
// settled before the dashboard runs. After that the organisation, its user ann and the seeded
// records are in place, and Get and Post act as ann.
class AnalyticsServer : public ::testing::Test {
 protected:
  // The order matters: the user and the records both carry the organisation's id, so the
  // organisation comes first and Seed last.
  void Start(const std::function<void(config::Config&)>& edit = {}) {
    server_ = std::make_unique<DashboardFixture>(
        test_support::DashboardOptions{.edit = [&](config::Config& c) {
          // The test's own edit runs after these defaults and can therefore override them. With a
          // page size of 2, the few seeded rows are enough to fill more than one page.
          c.AdminSecret = kSecret;
          c.PageSize = 2;
          if (edit) edit(c);
        }});
    const test_support::Headers admin = {{"admin-auth", kSecret}};
    auto org =
        Body(server_->Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", admin));
    org_ = org.value("Meta", "");
    ASSERT_EQ(org_.size(), 24u) << record::DumpJson(org);
    // The body-reading endpoints are POSTs, which the permission table counts as writes.
    key_ = MakeUser("ann@acme.test", R"({"analytics":"write","log":"read"})");
    ASSERT_EQ(key_.size(), 32u);
    Seed();
  }
  // Takes the hooks out before the server goes. The ownership hook of one test refers to a local
  // variable of that test, so it must not be left installed for a later one.
  void TearDown() override {
    web_checks_reset();
    server_.reset();
  }
  static void web_checks_reset() {
    dashboard::access::ResetOwnershipChecks();
    // An empty set of lookups removes the api_name function of the aggregates test. Left in place,
    // it would name a1 "One" where another test expects the stored name "Orders".
    dashboard::analytics::api::SetLookups({});
  }

  // The new user's access key (and id).
  std::string MakeUser(const std::string& email, const std::string& rights,
                       std::string* id = nullptr) {
    // The arguments are pasted into the JSON as they are: rights must be the text of a JSON
    // object, and the address must hold no characters that need escaping. The organisation id must
    // already be known.
    auto made = server_->Call("POST", "/admin/users/",
                              R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                  R"(","password":"pass-word-1","org_id":")" + org_ +
                                  R"(","active":true,)" + R"("user_permissions":)" + rights + "}",
                              {{"admin-auth", kSecret}});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(made.status, 200) << made.body;
    if (id) *id = Body(made)["Meta"].value("id", "");
    // The answer carries the access key in Message, while the user's id is inside Meta.
    return Body(made).value("Message", "");
  }

  // A stored API definition of `org` owned by the users listed (by anyone without owners).
  static void StoreApi(const std::string& api_id, const std::string& name, const std::string& org,
                       const std::vector<std::string>& owners = {}) {
    // Writes the definition straight to the store instead of through a route, so a test can choose
    // the API id and even an organisation other than its own.
    dashboard::apis::ApiDefinition api;
    api.APIDefinition.Name = name;
    api.APIDefinition.APIID = api_id;
    api.APIDefinition.OrgID = org;
    // Each owner must be a valid hexadecimal object id, since the parse result is dereferenced
    // unchecked.
    for (const auto& owner : owners) api.UserOwners.push_back(*record::ObjectId::FromHex(owner));
    ASSERT_TRUE(api.InsertWithID());
  }

  // The store the running dashboard reads, so what a test inserts here shows up in the answers to
  // its requests. Start must have run first.
  std::shared_ptr<docstore::Database> Db() { return dashboard::services::Store().DB(); }

  // Fills the three collections the endpoints read. Raw records and aggregates differ in their
  // sums on purpose of the checks: 5 raw hits against 3 + 1 + 2 + 7 = 13 aggregated ones, so a
  // total shows which source gave the answer.
  void Seed() {
    std::vector<Document> raw;
    for (std::size_t i = 0; i < kRaw.size(); ++i) {
      raw.push_back(RawRecord(kRaw[i], static_cast<int>(i), org_.c_str()));
    }
    // A copy of the first request under another organisation. If a query forgot the organisation,
    // the total would be 6 instead of 5; the public developer route, which has no organisation,
    // does count it.
    raw.push_back(RawRecord(kRaw[0], 99, "another-org"));
    ASSERT_TRUE(Db()->GetCollection("orv_analytics")->InsertMany(raw));
    auto c1 = Check("http://a", "a1", 200, "2020-05-04T01:00:00Z");
    auto c2 = Check("http://a", "a1", 521, "2020-05-04T02:00:00Z");
    auto c3 = Check("http://b", "a2", 200, "2020-05-05T01:00:00Z");
    // Replaces the placeholder organisation; left as it was, the checks would not belong to the
    // user who asks for them.
    for (Document* d : {&c1, &c2, &c3}) d->Set("orgid", org_);
    ASSERT_TRUE(Db()->GetCollection("orv_uptime_analytics")->InsertMany({c1, c2, c3}));
    // The aggregates give 4 hits on 4 May (a1 3, a2 1) and 9 on 5 May (a1 2, a2 7).
    ASSERT_TRUE(Db()->GetCollection("orv_analytics_aggregates")
                    ->InsertMany({HourDoc("2020-05-04T10:00:00Z", org_.c_str(), 3, 1),
                                  HourDoc("2020-05-05T10:00:00Z", org_.c_str(), 2, 7)}));
  }

  HttpReply Get(const std::string& target) const {
    return server_->Get(target, {{"Authorization", key_}});
  }
  // Needs the write permission on analytics that Start gives ann, even where the request only
  // reads.
  HttpReply Post(const std::string& target, const std::string& body) const {
    return server_->Call("POST", target, body, {{"Authorization", key_}});
  }

  // Held by pointer so that Start can create it with the test's configuration and a test can
  // destroy it to start a second one.
  std::unique_ptr<DashboardFixture> server_;
  std::string org_;
  std::string key_;
};

// From 4 May to 5 May 2020 as day, month and year, appended to a route. The last day is included:
// the request at 13:00 on 5 May is counted. It is a plain character pointer, so it is turned into
// a std::string before being added to a literal.
constexpr const char* kRange = "/4/5/2020/5/5/2020";

// Asks each route for the same two days and compares the sum of hits and the number of rows.
// Together they tell a wrong filter (the sum changes) from a wrong grouping (the rows change).
TEST_F(AnalyticsServer, EveryRouteAnswersWithItsFilters) {
  Start();
  // The numbers follow from kRaw. Errors by category gives four rows, for the codes 200, 201, 404
  // and 500. Keys k1 and k3 as an aggregate fold into one row of 2 + 1 = 3 hits. The key search
  // ignores case, so K finds all three keys, but takes the dot in "k." literally and finds none.
  // The path sent as %252F is decoded twice, first to %2F and then to a slash.
  struct Case {
    std::string target;
    std::int64_t hits;  // summed over the rows
    std::size_t rows;
  } cases[] = {
      {"/api/usage" + std::string(kRange), 5, 1},
      {"/api/usage/apis" + std::string(kRange), 5, 2},
      {"/api/errors/count" + std::string(kRange), 2, 1},
      {"/api/errors/category" + std::string(kRange), 5, 4},
      {"/api/errors/endpoint" + std::string(kRange) + "?endpoint_key=%252Ffiles%252Freport.csv", 1,
       1},
      {"/api/activity/endpoint" + std::string(kRange) + "?endpoint_key=/get", 3, 1},
      {"/api/activity/endpoints" + std::string(kRange), 5, 3},
      {"/api/activity/keys" + std::string(kRange), 5, 3},
      {"/api/activity/keys/search" + std::string(kRange) + "?q=K", 5, 3},
      {"/api/activity/keys/search" + std::string(kRange) + "?q=k.", 0, 0},
      {"/api/activity/keys/k2" + std::string(kRange), 2, 1},
      {"/api/activity/keys/errors/k1" + std::string(kRange), 1, 1},
      {"/api/activity/keys/endpoint/k2" + std::string(kRange), 2, 2},
      {"/api/activity/keys/aggregate/k1%2Ck3" + std::string(kRange), 3, 1},
      {"/api/activity/oauthid/c1" + std::string(kRange), 2, 1},
      {"/api/activity/oauthid/endpoint/c1" + std::string(kRange), 2, 2},
      {"/api/activity/country" + std::string(kRange), 5, 2},
      {"/api/activity/country/SE" + std::string(kRange), 2, 1},
      {"/api/activity/country/errors/SE" + std::string(kRange), 1, 1},
      {"/api/uptime/count" + std::string(kRange), 3, 1},
      {"/api/uptime/category" + std::string(kRange), 1, 1},
      {"/api/uptime/grouptarget" + std::string(kRange), 3, 2},
      {"/api/uptime/target" + std::string(kRange) + "?url=http%3A%2F%2Fa", 2, 1},
      {"/api/uptime/target/errors" + std::string(kRange) + "?url=http://a", 1, 1},
      {"/api/usage" + std::string(kRange) + "?api_id=a2&tags=t1", 2, 1},
      {"/api/usage/1/1/2019/2/1/2019", 0, 0},
  };
  for (const auto& c : cases) {
    // Page -1 asks for all rows at once; with pages of two rows, the larger answers would
    // otherwise be cut. The separator depends on whether the target already has a query.
    auto r = Get(c.target + (c.target.find('?') == std::string::npos ? "?p=-1" : "&p=-1"));
    EXPECT_EQ(r.status, 200) << c.target << " " << r.body;
    Json answer = Body(r);
    EXPECT_EQ(TotalHits(answer), c.hits) << c.target << " " << r.body;
    // A range without records answers with null data rather than an empty array, which counts as
    // no rows.
    std::size_t rows = answer["data"].is_array() ? answer["data"].size() : 0;
    EXPECT_EQ(rows, c.rows) << c.target << " " << r.body;
  }
  // Another organisation's records are never counted (one of them is on 4 May as well).
  EXPECT_EQ(TotalHits(Body(Get("/api/usage" + std::string(kRange)))), 5);
}

// Malformed escapes must give a clear message. In a query, %25zz survives the first decoding as
// %zz and fails at the second; in a path, a%zz stands there directly.
TEST_F(AnalyticsServer, DecodingFailuresAnswerBeforeAnyQuery) {
  Start();
  // The status is part of each case because similar routes differ: the uptime target answers 500
  // to a bad URL, its errors route 400.
  struct Case {
    std::string target;
    int status;
    const char* message;
  } cases[] = {
      {"/api/errors/endpoint" + std::string(kRange) + "?endpoint_key=%25zz", 400,
       "Endpoint could not be decoded"},
      {"/api/activity/endpoint" + std::string(kRange) + "?endpoint_key=%25zz", 400,
       "Endpoint could not be decoded"},
      {"/api/activity/keys/a%zz" + std::string(kRange), 400, "Key could not be decoded"},
      {"/api/activity/keys/errors/a%zz" + std::string(kRange), 400, "Key could not be decoded"},
      {"/api/activity/keys/endpoint/a%zz" + std::string(kRange), 400, "Key could not be decoded"},
      {"/api/activity/keys/aggregate/a%zz" + std::string(kRange), 400, "Key could not be decoded"},
      {"/api/activity/country/a%zz" + std::string(kRange), 400,
       "Country Code could not be decoded"},
      {"/api/activity/country/errors/a%zz" + std::string(kRange), 400,
       "Country Code could not be decoded"},
      {"/api/uptime/target" + std::string(kRange) + "?url=%25zz", 500, "Failed to decode URL"},
      {"/api/uptime/target/errors" + std::string(kRange) + "?url=%25zz", 400,
       "Endpoint could not be decoded"},
      {"/api/logs?start=abc", 400, "Could not create log request"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    EXPECT_EQ(Body(r).value("Message", ""), c.message) << c.target;
  }
  // These routes read a list from the body of a POST; one that is not JSON gives a 500 with a
  // message of its own.
  for (const char* target :
       {"/api/usage/4/5/2020/5/5/2020", "/api/usage/multipleapis/4/5/2020/5/5/2020",
        "/api/activity/endpoints/4/5/2020/5/5/2020"}) {
    auto r = Post(target, "{not json");
    EXPECT_EQ(r.status, 500) << target;
    EXPECT_EQ(Body(r).value("Message", ""), "Failed to unmarshal request body") << target;
  }
}

TEST_F(AnalyticsServer, PaddingPagingSortingAndCsv) {
  Start();
  // With res=day the days without records are filled in, so five days give five rows and the index
  // is the day minus one: 4 May is at index 3 with 3 hits, 5 May at index 4 with 2.
  auto padded = Body(Get("/api/usage/1/5/2020/5/5/2020?res=day&p=-1"));
  ASSERT_EQ(padded["data"].size(), 5u) << record::DumpJson(padded);
  EXPECT_EQ(padded["pages"], 0);
  EXPECT_EQ(padded["data"][0]["id"]["day"], 1);
  EXPECT_EQ(padded["data"][0]["hits"], 0);
  // A filled-in day has no last hit and shows the zero time, not null.
  EXPECT_EQ(padded["data"][0]["last_hit"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(padded["data"][3]["hits"], 3);
  EXPECT_EQ(padded["data"][4]["hits"], 2);

  // One day by hour: its 24 hours.
  auto hours = Body(Get("/api/usage/4/5/2020/4/5/2020?res=hour&p=-1"));
  // Here the index is the hour. The request at 10:15 falls under 10, those at 11:00 and 11:30
  // under 11.
  ASSERT_EQ(hours["data"].size(), 24u);
  EXPECT_EQ(hours["data"][10]["hits"], 1);
  EXPECT_EQ(hours["data"][11]["hits"], 2);

  // Pages of page_size rows.
  auto page2 = Body(Get("/api/activity/keys" + std::string(kRange) + "?p=2&sort=1"));
  // Three keys on pages of two make two pages, the second with a single row.
  EXPECT_EQ(page2["pages"], 2);
  EXPECT_EQ(page2["data"].size(), 1u);
  auto none = Body(Get("/api/usage/1/1/2019/2/1/2019?p=-1"));
  // Without res=day nothing is filled in, so a range without records gives null data, and the page
  // count is then 1 rather than the 0 of the filled answer.
  EXPECT_TRUE(none["data"].is_null());
  EXPECT_EQ(none["pages"], 1);

  auto csv = Get("/api/usage/apis" + std::string(kRange) + "?res=day&p=-1&type=csv&download=1");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.Header("Content-Type"), "text/plain");
  // The file name is the request path without its leading slash, with .csv added. The header comes
  // with download=1; another value such as yes, tried below, leaves it out.
  EXPECT_EQ(csv.Header("Content-Disposition"),
            "attachment;filename=\"api/usage/apis/4/5/2020/5/5/2020.csv\"");
  EXPECT_EQ(csv.body.substr(0, csv.body.find('\n')),
            "Date,API Name,Hits,Success,Error,Request Time");
  // On 4 May a1 had a 200 and a 404, hence 2 hits, 1 success and 1 error. Both took 10, and the
  // column shows 10 rather than their sum. Day and month are written without leading zeros.
  EXPECT_NE(csv.body.find("4-5-2020,a1-name,2,1,1,10.000000\n"), std::string::npos) << csv.body;
  auto plain = Get("/api/usage" + std::string(kRange) + "?type=csv&download=yes");
  EXPECT_EQ(plain.Header("Content-Disposition"), "");
  EXPECT_EQ(Get("/api/usage/1/1/2019/2/1/2019?type=csv").body, "There is no data to display\n");
}

// Every page and form of one query is answered from the same cached rows; each answer is
// made once and the same text is given again.
TEST_F(AnalyticsServer, EachPageAndFormOfCachedRowsIsItsOwnAnswer) {
  Start();
  // Three keys in two pages; the cases differ only in page and form, so the query behind them is
  // the same.
  const std::string keys = "/api/activity/keys" + std::string(kRange) + "?sort=1";
  struct Case {
    std::string params;
    // The CSV count is a count of line ends: page 1 has the heading and two rows, so 3, and page 2
    // the heading and one row, so 2.
    std::size_t rows;  // CSV lines with the heading, or JSON rows
    bool csv;
  } cases[] = {
      {"&p=1", 2, false}, {"&p=1&type=csv", 3, true},  // the heading and the page's two rows
      {"&p=2", 1, false}, {"&p=-1", 3, false},        {"&p=2&type=csv", 2, true},
  };
  std::vector<std::string> first;
  for (const auto& c : cases) {
    auto r = Get(keys + c.params);
    // Stops the test on a failure, so the second loop can rely on one stored body for each case.
    ASSERT_EQ(r.status, 200) << c.params;
    if (c.csv) {
      EXPECT_EQ(r.Header("Content-Type"), "text/plain") << c.params;
      EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(r.body, '\n')), c.rows) << r.body;
    } else {
      EXPECT_EQ(Body(r)["data"].size(), c.rows) << c.params << " " << r.body;
    }
    first.push_back(r.body);
  }
  // Asks again in reverse order, so most repeats follow a different page or form than in the first
  // round. The index is compared before it is decremented, so the loop ends at 0 without the
  // unsigned value wrapping inside the body.
  for (std::size_t i = std::size(cases); i-- > 0;) {
    EXPECT_EQ(Get(keys + cases[i].params).body, first[i]) << cases[i].params;
  }
}

TEST_F(AnalyticsServer, AggregatesAnswerTheBodyReadingEndpoints) {
  Start([](config::Config& c) { c.EnableAggregateLookups = true; });
  // No definitions are stored in this test, so this lookup supplies the names. It knows a1 alone;
  // for any other id it returns nothing, which stands for an API without a definition.
  dashboard::analytics::api::SetLookups(
      {.api_name = [](std::string_view, std::string_view id) -> std::optional<std::string> {
        if (id == "a1") return "One";
        return std::nullopt;
      }});
  // A: the rows of both APIs folded into one series per day.
  auto merged = Body(Post("/api/usage" + std::string(kRange) + "?res=day&p=-1", R"(["a1","a2"])"));
  // One row per day: 3 + 1 = 4 on 4 May and 2 + 7 = 9 on 5 May. A merged row belongs to no single
  // API, so its api_id is empty.
  ASSERT_EQ(merged["data"].size(), 2u) << record::DumpJson(merged);
  EXPECT_EQ(merged["data"][0]["hits"], 4);
  EXPECT_EQ(merged["data"][0]["id"]["api_id"], "");
  EXPECT_EQ(merged["data"][1]["hits"], 9);
  auto only_a2 = Body(Post("/api/usage" + std::string(kRange), R"(["a2"])"));
  // For a2 the aggregates hold 1 + 7 = 8 hits, the raw records just 2, so this also shows that the
  // aggregates were read.
  EXPECT_EQ(TotalHits(only_a2), 8);

  // B: per API and version; an API without a definition is left out.
  auto per_api = Body(Post("/api/usage/multipleapis" + std::string(kRange),
                           R"([{"api_id":"a1","versions":["v1"]},{"api_id":"zz"}])"));
  ASSERT_TRUE(per_api.contains("a1")) << record::DumpJson(per_api);
  EXPECT_FALSE(per_api.contains("zz"));
  EXPECT_EQ(per_api["a1"]["APIName"], "One");
  EXPECT_TRUE(per_api["a1"]["VersionData"].contains("all")) << record::DumpJson(per_api);

  // C: endpoints whose identifier starts with a listed prefix (hexadecimal of its bytes).
  auto endpoints = Body(Post("/api/activity/endpoints" + std::string(kRange), R"([" a1:v1 "])"));
  // The spaces around the prefix are trimmed before it is turned into hexadecimal; otherwise it
  // would match no identifier. What is left matches a1's /get but not a2's /post, with 3 + 2 = 5
  // hits.
  ASSERT_EQ(endpoints["data"].size(), 1u) << record::DumpJson(endpoints);
  EXPECT_EQ(endpoints["data"][0]["id"]["path"], "/get");
  EXPECT_EQ(endpoints["data"][0]["hits"], 5);

  // D: per API, per trimmed version.
  auto per_endpoint =
      Body(Post("/api/activity/endpoints/multipleapis" + std::string(kRange) + "?per_version=true",
                R"([{"api_id":"a1","Versions":[" v1 "]}])"));
  // The request says " v1 " with spaces, and the answer is keyed by the trimmed name.
  ASSERT_TRUE(per_endpoint["a1"]["VersionData"].contains("v1")) << record::DumpJson(per_endpoint);
  EXPECT_EQ(per_endpoint["a1"]["VersionData"]["v1"][0]["hits"], 5);
}

TEST_F(AnalyticsServer, OwnershipLimitsTheApisAUserSees) {
  Start([](config::Config& c) { c.EnableOwnership = true; });
  int lookups = 0;
  // Replaces the ownership check with one that grants a1 alone and counts its calls. It holds the
  // counter by reference, so it must be removed once the test is over; TearDown does that.
  dashboard::access::SetOwnershipChecks(
      {.api = [&lookups](const dashboard::users::User&, std::string_view id) -> Status {
        ++lookups;
        if (id == "a1") return Ok();
        return Fail("user does not own " + std::string(id));
      }});
  // An API named in the query is refused outright with a 403; a list over all APIs, further down,
  // is narrowed instead.
  auto refused = Get("/api/usage" + std::string(kRange) + "?api_id=a2");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Body(refused).value("Message", ""), "user does not have access to the api with ID a2");
  EXPECT_EQ(Get("/api/uptime/count" + std::string(kRange) + "?api_id=a2").status, 403);

  // The two refused requests may have counted as well, so the counter starts afresh for the list.
  lookups = 0;
  auto per_api = Body(Get("/api/usage/apis" + std::string(kRange) + "?res=day"));
  for (const auto& row : per_api["data"])
    EXPECT_EQ(row["id"]["api_id"], "a1") << record::DumpJson(per_api);
  // Both days of a1 remain. The unfiltered list has four rows, two APIs on two days, so one check
  // per row would have made four calls instead of two.
  EXPECT_EQ(per_api["data"].size(), 2u);
  EXPECT_EQ(lookups, 2);  // once per API, not once per row

  // A single API the user does not own refuses the whole list, rather than being left out of the
  // answer.
  auto listed =
      Post("/api/usage/multipleapis" + std::string(kRange), R"([{"api_id":"a1"},{"api_id":"a2"}])");
  EXPECT_EQ(listed.status, 403);
  EXPECT_EQ(Body(listed).value("Message", ""), "user does not have access to the api with ID a2");
}

TEST_F(AnalyticsServer, PerApiAnswersNameTheStoredDefinitions) {
  Start();
  StoreApi("a1", "Orders", org_);
  StoreApi("a2", "Elsewhere", "another-org");
  // Naming a1 twice must not double its hits: the sum stays 3, not 6.
  auto per_api = Body(Post("/api/usage/multipleapis" + std::string(kRange),
                           R"([{"api_id":"a1"},{"api_id":"a2"},{"api_id":"a1"}])"));
  ASSERT_TRUE(per_api.contains("a1")) << record::DumpJson(per_api);
  EXPECT_EQ(per_api["a1"]["APIName"], "Orders");
  // The rows lie directly under the version, so they are wrapped in a data field to suit
  // TotalHits.
  EXPECT_EQ(TotalHits(Json{{"data", per_api["a1"]["VersionData"]["all"]}}), 3)
      << record::DumpJson(per_api);
  // Another organisation's definition is not found: that API is left out.
  EXPECT_FALSE(per_api.contains("a2")) << record::DumpJson(per_api);
}

// Bob owns a1 but not a2, and asks routes whose rows do not name an API. The limit therefore has
// to be part of the query, since it could not be applied to the finished rows.
TEST_F(AnalyticsServer, EndpointAndUptimeRowsOfOnlyTheUsersApis) {
  // Aggregates on: the endpoint answers of a limited user still come from the raw records.
  Start([](config::Config& c) {
    c.EnableOwnership = true;
    c.EnableAggregateLookups = true;
  });
  std::string bob;
  // Bob must exist before the definitions are stored, because a1 lists his id as its owner.
  const std::string bob_key =
      MakeUser("bob@acme.test", R"({"analytics":"read","apis":"read"})", &bob);
  const test_support::Headers as_bob = {{"Authorization", bob_key}};
  StoreApi("a1", "One", org_, {bob});
  StoreApi("a2", "Two", org_, {"0123456789abcdef01234567"});
  // On the endpoints, bob sees the three requests of a1 under two paths, /get twice and the report
  // once. The aggregates hold 5 hits for a1, so the 3 also shows that raw records answered. The
  // error on /post belongs to a2 and disappears for him.
  struct Case {
    std::string target;
    std::int64_t all_hits;  // what a user seeing every API gets
    std::int64_t bob_hits;
    std::size_t bob_rows;
  } cases[] = {
      {"/api/activity/endpoints" + std::string(kRange), 5, 3, 2},
      {"/api/activity/endpoint" + std::string(kRange) + "?endpoint_key=/get", 3, 2, 1},
      {"/api/errors/endpoint" + std::string(kRange) + "?endpoint_key=/post", 1, 0, 0},
      {"/api/uptime/count" + std::string(kRange), 3, 2, 1},
      {"/api/uptime/grouptarget" + std::string(kRange), 3, 2, 1},
      // One API named: the owner check decides, the answer is not narrowed further.
      {"/api/uptime/count" + std::string(kRange) + "?api_id=a1", 2, 2, 1},
  };
  for (const auto& c : cases) {
    auto bobs = server_->Get(
        c.target + (c.target.find('?') == std::string::npos ? "?" : "&") + "p=-1", as_bob);
    ASSERT_EQ(bobs.status, 200) << c.target << " " << bobs.body;
    Json answer = Body(bobs);
    EXPECT_EQ(TotalHits(answer), c.bob_hits) << c.target << " " << bobs.body;
    EXPECT_EQ(answer["data"].is_array() ? answer["data"].size() : 0, c.bob_rows) << c.target;
  }
  // Naming an API of another owner gives a 403 instead of an empty answer.
  EXPECT_EQ(server_->Get("/api/uptime/count" + std::string(kRange) + "?api_id=a2", as_bob).status,
            403);

  // Without ownership every API counts for the same user.
  server_.reset();
  // The second server begins with an empty store, so the seeded counts hold again and the same
  // address can be registered once more. Aggregates are off, so the totals come from the raw
  // records.
  Start([](config::Config& c) { c.EnableAggregateLookups = false; });
  bob = "";
  const std::string all_key = MakeUser("bob@acme.test", R"({"analytics":"read"})", &bob);
  StoreApi("a1", "One", org_, {bob});
  for (const auto& c : cases) {
    auto r = server_->Get(c.target + (c.target.find('?') == std::string::npos ? "?" : "&") + "p=-1",
                          {{"Authorization", all_key}});
    EXPECT_EQ(TotalHits(Body(r)), c.all_hits) << c.target << " " << r.body;
  }
}

// An organisation's user reads the activity of one portal developer, summed over the keys the
// developer subscribed with.
TEST_F(AnalyticsServer, DeveloperActivity) {
  Start();
  auto developer = dashboard::portal::PortalDeveloper::New();
  developer.Email = "dev@acme.test";
  developer.OrgId = org_;
  // One subscription can hold several keys, separated by a comma; both must be counted.
  developer.Subscriptions = {{"p1", "k1,k3"}};
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(developer));
  auto stranger = dashboard::portal::PortalDeveloper::New();
  stranger.OrgId = "elsewhere";
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(stranger));

  auto theirs = Body(Get("/api/activity/developer/aggregate/" + developer.Id.Hex() + kRange));
  EXPECT_EQ(TotalHits(theirs), 3) << record::DumpJson(theirs);  // k1 (2) and k3 (1)
  // A developer that exists in another organisation answers 403, while an id that belongs to
  // nobody answers 404.
  auto other = Get("/api/activity/developer/aggregate/" + stranger.Id.Hex() + kRange);
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(Body(other).value("Message", ""), "Developer is not owned by this organisation");
  auto missing =
      Get("/api/activity/developer/aggregate/0123456789abcdef01234567" + std::string(kRange));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Body(missing).value("Message", ""), "Developer is not found");
}

// The public route: the developer of the portal session cookie, no organisation.
TEST_F(AnalyticsServer, MyActivityForTheDeveloperOfThePortalSessionCookie) {
  Start([](config::Config& c) { c.PortalSessionSecret = kPortalKey; });
  auto developer = dashboard::portal::PortalDeveloper::New();
  developer.OrgId = org_;
  // This developer may ask about k1 and about the OAuth client c1; the other developer below holds
  // k2 and c2, which must be refused to this one.
  developer.Keys = {{"k1", {"p1"}}};
  developer.OauthClients = {
      {"p2", {dashboard::portal::PortalDeveloperOAuthClient{.ClientID = "c1"}}}};
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(developer));
  auto other = dashboard::portal::PortalDeveloper::New();
  other.OrgId = org_;
  other.Keys = {{"k2", {"p1"}}};
  other.OauthClients = {{"p2", {dashboard::portal::PortalDeveloperOAuthClient{.ClientID = "c2"}}}};
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(other));

  // A session cookie as the portal's sign-in writes it, under `name`, signed with `key`.
  auto cookie = [](std::string name, std::string developer_id, std::string key = kPortalKey) {
    dashboard::portal::PortalSession session;
    // An empty id leaves the value out, which gives a correctly signed session in which nobody is
    // signed in.
    if (!developer_id.empty()) session.Values["developer_id"] = developer_id;
    auto value = dashboard::portal::CookieStore({.signing_key = key}).Encode(name, session);
    EXPECT_TRUE(value);
    // The header carries the name o1_portal whatever name the value was encoded for. A value made
    // for o2_portal is thus sent under the wrong name, and must be refused although its signature
    // uses the right key.
    return test_support::Headers{{"Cookie", "o1_portal=" + value.value_or("")}};
  };
  const auto mine = cookie("o1_portal", developer.Id.Hex());
  // The refused cases go from the cookie to the developer, the key's form and the key's owner. The
  // id in the path may be an access key or an OAuth client, and each is checked against what the
  // developer holds.
  struct Case {
    const char* what;
    std::string key_id;
    test_support::Headers headers;
    int status;
    const char* message;
    std::int64_t hits;
  } cases[] = {
      {"no cookie", "k1", {}, 400, "User data could not be decoded", 0},
      {"signed with another key", "k1",
       cookie("o1_portal", developer.Id.Hex(), "another-signing-key-of-36-characters"), 400,
       "User data could not be decoded", 0},
      {"another organisation's cookie", "k1", cookie("o2_portal", developer.Id.Hex()), 400,
       "User data could not be decoded", 0},
      {"nobody signed in", "k1", cookie("o1_portal", ""), 400, "User data could not be decoded", 0},
      {"a developer since deleted", "k1", cookie("o1_portal", "0123456789abcdef01234567"), 400,
       "User not found", 0},
      {"a key that does not decode", "a%zz", mine, 400, "Key could not be decoded", 0},
      {"another developer's key", "k2", mine, 403, "User does not own key, request denied", 0},
      {"an OAuth client of another developer's", "c2", mine, 403,
       "User does not own key, request denied", 0},
      // Without an organisation the key's records of every organisation count (k1 has three).
      {"the developer's key", "k1", mine, 200, "", 3},
      {"the developer's OAuth client", "c1", mine, 200, "", 2},
  };
  for (const auto& c : cases) {
    // The o1 in the path matches the cookie name o1_portal.
    auto r = server_->Get("/api/public/activity/me/o1/" + c.key_id + kRange, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status != 200) {
      EXPECT_EQ(Body(r).value("Message", ""), c.message) << c.what;
    } else {
      EXPECT_EQ(TotalHits(Body(r)), c.hits) << c.what << ": " << r.body;
    }
  }
}

TEST_F(AnalyticsServer, RequestLogWithFiltersAndTheThousandRecordCap) {
  Start();
  auto all = Body(Get("/api/logs?p=-1"));
  ASSERT_EQ(all["data"].size(), 5u) << record::DumpJson(all);
  // With page -1 the log reports -1 pages, unlike the usage route, which reports 0.
  EXPECT_EQ(all["pages"], -1);
  EXPECT_EQ(all["data"][0]["Path"], "/get");  // newest first: 5 May 13:00
  EXPECT_EQ(all["data"][0]["APIID"], "a2");
  // A filter value that makes no sense is ignored: errorcode=abc and errors=true both leave all
  // five records. When errors and success are both set, the three successes remain. The same
  // moment used as start and as end divides the records into the two of 5 May and the three of 4
  // May.
  struct Case {
    std::string query;
    std::size_t records;
  } cases[] = {
      {"key=k1", 2},         {"api=a2", 2},
      {"errors=1", 2},       {"success=1", 3},
      {"errorcode=404", 1},  {"errorcode=abc", 5},
      {"errors=true", 5},    {"start=1588636800", 2},
      {"end=1588636800", 3}, {"errors=1&success=1", 3},
  };
  for (const auto& c : cases) {
    auto r = Body(Get("/api/logs?p=-1&" + c.query));
    EXPECT_EQ(r["data"].size(), c.records) << c.query << " " << record::DumpJson(r);
  }
  auto page = Get("/api/logs");
  EXPECT_EQ(page.Header("Content-Type"), "application/json");
  // Five records on pages of two make three pages.
  EXPECT_EQ(Body(page)["pages"], 3);
  EXPECT_EQ(Body(page)["data"].size(), 2u);
  EXPECT_TRUE(Body(Get("/api/logs?key=nobody"))["data"].is_null());

  std::vector<Document> many;
  // Numbers from 1000 upwards keep these ids apart from those Seed gave to copies of the same
  // request.
  for (int i = 0; i < 1500; ++i) many.push_back(RawRecord(kRaw[0], 1000 + i, org_.c_str()));
  ASSERT_TRUE(Db()->GetCollection("orv_analytics")->InsertMany(many));
  auto capped = Body(Get("/api/logs?p=-1"));
  EXPECT_EQ(capped["data"].size(), 1000u);
  // The page count follows the cap as well: 1000 records on pages of two are 500 pages, although
  // 1505 are stored. A page beyond the last still reports that count.
  EXPECT_EQ(Body(Get("/api/logs?p=600"))["pages"], 500);
}

TEST_F(AnalyticsServer, PermissionsOfTheAnalyticsGroup) {
  Start();
  auto denied = MakeUser("bob@acme.test", R"({"analytics":"deny","log":"deny"})");
  // The second target is written as a std::string so that both elements of the list have the same
  // type.
  for (const std::string& target : {"/api/usage" + std::string(kRange), std::string("/api/logs")}) {
    auto r = server_->Get(target, {{"Authorization", denied}});
    EXPECT_EQ(r.status, 403) << target << " " << r.body;
  }
  auto reader = MakeUser("cy@acme.test", R"({"analytics":"read"})");
  EXPECT_EQ(server_->Get("/api/usage" + std::string(kRange), {{"Authorization", reader}}).status,
            200);
  // The same user who may read the route with GET is refused here, because a POST counts as a
  // write.
  EXPECT_EQ(server_
                ->Call("POST", "/api/usage" + std::string(kRange), R"(["a1"])",
                       {{"Authorization", reader}})
                .status,
            403);
}

// Repeats a few queries with MongoDB's protocol in place of the embedded store. It stands outside
// the fixture, so it makes its own organisation, user and raw records; no aggregates are stored.
TEST(AnalyticsStandIn, TheSameAnswersFromAMongoDbServer) {
  std::string why;
  // Declared before the server so that it is destroyed after it, and the dashboard has its
  // database until it stops.
  auto standin = test::MongoStandIn::Start({}, &why);
  ASSERT_TRUE(standin) << "stand-in MongoDB did not start: " << why;
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    c.MongoURL = standin->Url("analytics");
  }});
  const test_support::Headers admin = {{"admin-auth", kSecret}};
  auto org = Body(server.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", admin));
  std::string org_id = org.value("Meta", "");
  auto made = server.Call(
      "POST", "/admin/users/",
      R"({"first_name":"A","last_name":"B","email_address":"s@acme.test",)"
      R"("password":"pass-word-1","org_id":")" +
          org_id + R"(","active":true,"user_permissions":{"analytics":"read","log":"read"}})",
      admin);
  std::string key = Body(made).value("Message", "");
  ASSERT_EQ(key.size(), 32u) << made.body;
  std::vector<Document> raw;
  for (std::size_t i = 0; i < kRaw.size(); ++i)
    raw.push_back(RawRecord(kRaw[i], static_cast<int>(i), org_id.c_str()));
  ASSERT_TRUE(dashboard::services::Store().DB()->GetCollection("orv_analytics")->InsertMany(raw));
  const test_support::Headers auth = {{"Authorization", key}};
  EXPECT_EQ(TotalHits(Body(server.Get("/api/usage" + std::string(kRange), auth))), 5);
  auto keys = Body(server.Get("/api/activity/keys" + std::string(kRange) + "?p=-1", auth));
  EXPECT_EQ(keys["data"].size(), 3u) << record::DumpJson(keys);
  auto padded = Body(server.Get("/api/usage/1/5/2020/5/5/2020?res=day&p=-1", auth));
  EXPECT_EQ(padded["data"].size(), 5u);
  // The 404 and the 500 are the two errors.
  EXPECT_EQ(Body(server.Get("/api/logs?p=-1&errors=1", auth))["data"].size(), 2u);
}

}  // namespace
}  // namespace orv
