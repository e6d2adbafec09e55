// Analytics answers kept beside cached rows, answered on the listener's I/O thread once the
// caller's session is read: over a real server, a real Redis and the embedded store, with one
// worker that the tests keep busy to show where each request was answered.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "config/global.hpp"
#include "dashboard/access/access_registration.hpp"
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/analytics/api/request_form.hpp"
#include "dashboard/analytics/api/request_handling.hpp"
#include "dashboard/analytics/api/route_names.hpp"
#include "dashboard/analytics/cache.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "tests/support/dashboard/analytics_queries.hpp"
#include "tests/support/dashboard/busy_worker.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"
#include "tests/support/dashboard/read_ahead_listener.hpp"

namespace orv::dashboard::analytics::api {
namespace {

namespace docstore = platform::docstore;
namespace http = platform::http;
using namespace std::chrono_literals;
using access::testing::Ask;
using access::testing::Listening;
using access::testing::Steady;
using http::testing::BodyOf;
using http::testing::HeaderOf;
using http::testing::RawSocket;
using http::testing::StatusOf;
using testing::Raw;

const std::vector<Raw> kRecords = {
    {"2020-05-04T10:15:00Z", "a1", 200, "k1", "/get", 10},
    {"2020-05-04T11:00:00Z", "a1", 404, "k1", "/files/report.csv", 20},
    {"2020-05-04T11:30:00Z", "a2", 500, "k2", "/post", 30},
    {"2020-05-05T09:00:00Z", "a1", 201, "k2", "/get", 40},
};

constexpr const char* kUsage = "/api/usage/4/5/2020/5/5/2020?res=day";

class KeptAnswerCheck : public access::testing::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Mount();
  }

  // Records of a new organisation (the result cache is the process's: every test asks
  // within an organisation of its own) and the access key of a user of it who may read
  // analytics.
  std::string NewReader(const std::vector<Raw>& records = kRecords) {
    const std::string org = NewOrg();
    std::vector<docstore::Document> docs;
    for (const Raw& record : records) {
      docs.push_back(testing::RawRecord(record, stored_++, org));  // ids of their own
    }
    auto coll = users::OpenCollection("orv_analytics");
    EXPECT_TRUE(coll);
    EXPECT_TRUE((*coll)->InsertMany(docs));
    return Member("reader" + org + "@example.com", org, {{"analytics", "read"}, {"apis", "read"}})
        .AccessKey;
  }

  // The dashboard's chain and the analytics handlers. The usage handler's threads are noted;
  // its check calls on_held_ after finding an answer. The API list's handler holds the only
  // worker (busy_worker_).
  void Mount() {
    auto registry = std::make_shared<web::Registry>();
    access::RegisterAccessControl(*registry);
    RegisterHandlers(*registry);
    usage_threads_.Watch(*registry, kGetAverageUsage);
    std::shared_ptr<const web::IoThreadCheck> check = registry->IoThreadCheckOf(kGetAverageUsage);
    EXPECT_TRUE(check);
    registry->SetIoThreadCheck(kGetAverageUsage, [this, check](const http::Request& request,
                                                               const web::UserSession& session) {
      auto held = (*check)(request, session);
      if (held) on_held_(request, session);
      return held;
    });
    busy_worker_.Install(*registry, "GetAPIList", "/api/apis/");
    web::RouteEnvironment env;
    env.registry = registry;
    env.tables = route_tables::DashboardRouteTables();
    web::SetRouteEnvironment(env);
    web::GenerateRoutes();
  }

  std::function<void(const http::Request&, const web::UserSession&)> on_held_ =
      [](const http::Request&, const web::UserSession&) {};
  access::testing::BusyWorker busy_worker_;
  access::testing::HandlerThreads usage_threads_;
  int stored_ = 0;  // records stored so far
};

// The first asking runs the pipeline on a worker; asked again, the kept answer is written on
// the I/O thread while the only worker is busy. A request whose answer is not kept (its rows
// are, but not in that form; or nothing is) goes to the worker and waits for it.
TEST_F(KeptAnswerCheck, AKeptAnswerIsWrittenWhileTheOnlyWorkerIsBusyAndAMissWaitsForIt) {
  const std::string key = NewReader();
  Listening server(true, 1);
  RawSocket busy(server.port());
  std::string first;
  ASSERT_NO_FATAL_FAILURE(access::testing::AskAgainWhileTheWorkerIsHeld(
      server.port(), kUsage, key, busy_worker_, usage_threads_, busy, first));

  RawSocket as_csv(server.port());
  RawSocket other_range(server.port());
  as_csv.Send(std::string("GET ") + kUsage +
              "&type=csv HTTP/1.1\r\nHost: t\r\nAuthorization: " + key + "\r\n\r\n");
  other_range.Send(
      "GET /api/usage/4/5/2020/4/5/2020?res=day HTTP/1.1\r\nHost: t\r\n"
      "Authorization: " +
      key + "\r\n\r\n");
  busy_worker_.Release();
  EXPECT_EQ(StatusOf(busy.ReadResponse(10s)), 200);
  const std::string csv = as_csv.ReadResponse(10s);
  EXPECT_EQ(StatusOf(csv), 200);
  EXPECT_EQ(HeaderOf(csv, "Content-Type"), "text/plain");
  EXPECT_EQ(StatusOf(other_range.ReadResponse(10s)), 200);
  EXPECT_EQ(usage_threads_.Take(), (std::vector<std::thread::id>{busy_worker_.worker(), busy_worker_.worker()}));

  // The CSV answer is kept now: asked again, it is written on the I/O thread.
  EXPECT_EQ(Steady(Ask(server.port(), "GET", std::string(kUsage) + "&type=csv", key)), Steady(csv));
  const std::vector<std::thread::id> csv_kept = usage_threads_.Take();
  ASSERT_EQ(csv_kept.size(), 1u);
  EXPECT_NE(csv_kept[0], busy_worker_.worker());
}

// The held answer is written even when its rows leave the cache between the check and the
// answer (here replaced by rows of their own, under the same key); the next asking finds the
// new rows and makes their answer anew, on a worker.
TEST_F(KeptAnswerCheck, TheHeldAnswerIsWrittenWhenItsRowsLeaveTheCacheMeanwhile) {
  const std::string key = NewReader();
  Listening server(true, 1);
  const std::string first = Steady(Ask(server.port(), "GET", kUsage, key));
  ASSERT_EQ(StatusOf(first), 200) << first;
  ASSERT_NE(BodyOf(first).find("\"hits\""), std::string::npos) << first;

  int replaced = 0;
  on_held_ = [&](const http::Request& request, const web::UserSession& session) {
    const RequestForm form = ReadRequestForm(request);
    auto cache_key = CacheKey(GetBaseQuery(request, &session, form));
    ASSERT_TRUE(cache_key);
    SharedAnalyticsCache().Set(*cache_key, {});
    ++replaced;
  };
  EXPECT_EQ(Steady(Ask(server.port(), "GET", kUsage, key)), first);
  EXPECT_EQ(replaced, 1);
  on_held_ = [](const http::Request&, const web::UserSession&) {};

  const std::string anew = Steady(Ask(server.port(), "GET", kUsage, key));
  EXPECT_EQ(StatusOf(anew), 200);
  EXPECT_NE(anew, first);
  EXPECT_EQ(BodyOf(anew).find("\"hits\""), std::string::npos) << anew;
}

// An answer found before on the thread is given again only to the same asking: the same
// route and target within the same organisation, under the same configuration.
TEST_F(KeptAnswerCheck, AnAnswerFoundBeforeIsGivenAgainOnlyToTheSameAsking) {
  const std::string a = NewReader();
  const std::string b = NewReader({kRecords[0]});
  Listening server(true, 1);
  std::map<std::string, std::string> first;  // by key
  for (const std::string& key : {a, b, a, b}) {
    for (int i = 0; i < 3; ++i) {  // the pipeline, the kept answer found, found again
      const std::string answer = Steady(Ask(server.port(), "GET", kUsage, key));
      ASSERT_EQ(StatusOf(answer), 200) << answer;
      if (!first.contains(key)) first[key] = answer;
      EXPECT_EQ(answer, first[key]) << (key == a ? "a" : "b") << " " << i;
    }
  }
  EXPECT_NE(first[a], first[b]);

  // Another configuration (ownership turned on, the routes not built again): the answer is
  // looked up anew, and the check turns it down.
  config::SetGlobal([](config::Config& c) { c.EnableOwnership = true; });
  usage_threads_.Take();
  RawSocket busy(server.port());
  busy_worker_.Occupy(busy, a);
  RawSocket asking(server.port());
  asking.Send(std::string("GET ") + kUsage + " HTTP/1.1\r\nHost: t\r\nAuthorization: " + a +
              "\r\n\r\n");
  busy_worker_.Release();
  EXPECT_EQ(StatusOf(busy.ReadResponse(10s)), 200);
  EXPECT_EQ(StatusOf(asking.ReadResponse(10s)), 200);
  EXPECT_EQ(usage_threads_.Take(), std::vector<std::thread::id>{busy_worker_.worker()});
}

// A query of the aggregates is never answered from kept answers: asked again and again, it is
// answered on a worker each time. Once the configuration reads raw records instead, the same
// request is answered from its kept answer after its first asking.
TEST_F(KeptAnswerCheck, AQueryOfTheAggregatesIsTurnedDownOnlyUnderItsConfiguration) {
  const std::string key = NewReader();
  int held = 0;
  on_held_ = [&](const http::Request&, const web::UserSession&) { ++held; };
  Listening server(true, 1);
  config::SetGlobal([](config::Config& c) { c.EnableAggregateLookups = true; });
  const std::string first = Steady(Ask(server.port(), "GET", kUsage, key));
  ASSERT_EQ(StatusOf(first), 200) << first;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Steady(Ask(server.port(), "GET", kUsage, key)), first);
  EXPECT_EQ(held, 0);

  config::SetGlobal([](config::Config& c) { c.EnableAggregateLookups = false; });
  const std::string raw = Steady(Ask(server.port(), "GET", kUsage, key));
  ASSERT_EQ(StatusOf(raw), 200) << raw;
  EXPECT_NE(BodyOf(raw).find("\"hits\""), std::string::npos) << raw;
  EXPECT_EQ(held, 0);
  EXPECT_EQ(Steady(Ask(server.port(), "GET", kUsage, key)), raw);
  EXPECT_EQ(held, 1);
}

// Every answer is the same, byte for byte, with and without the session read ahead (and so
// with and without the check), asked once (the pipeline's rows) and again (the kept answer).
TEST_F(KeptAnswerCheck, AnswersAreTheSameWithAndWithoutTheCheck) {
  const std::vector<std::string> targets = {
      kUsage,
      "/api/usage/4/5/2020/5/5/2020?res=hour&p=1",
      "/api/usage/4/5/2020/5/5/2020?res=day&type=csv&download=true",
      "/api/usage/apis/4/5/2020/5/5/2020?res=day&sort=1&by=Hits",
      "/api/activity/keys/k1/4/5/2020/5/5/2020?res=day",
      "/api/activity/keys/%25zz/4/5/2020/5/5/2020",  // a key that does not decode: 400
      "/api/activity/endpoint/4/5/2020/5/5/2020?res=day",
      "/api/uptime/count/4/5/2020/5/5/2020",  // never cached
  };
  const std::vector<std::string> answers = access::testing::SameAnswersWithAndWithoutReadAhead(
      targets, [this] { return NewReader(); });
  EXPECT_EQ(StatusOf(answers[0]), 200);
  EXPECT_EQ(HeaderOf(answers[2], "Content-Disposition").empty(), false);
  EXPECT_EQ(StatusOf(answers[5]), 400);
}

}  // namespace
}  // namespace orv::dashboard::analytics::api
