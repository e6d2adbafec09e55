// API definition details answered on the listener's I/O thread once the caller's session is
// read, when the answer is kept and the definition reads the same: over a real server, a real
// Redis and the embedded store, with one worker that the tests keep busy to show where each
// request was answered.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "dashboard/access/access_registration.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/api/route_names.hpp"
#include "dashboard/apis/store_access.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "tests/support/dashboard/busy_worker.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"
#include "tests/support/dashboard/read_ahead_listener.hpp"
#include "tests/support/local_zone.hpp"

namespace orv::dashboard::apis::api {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;
using access::testing::Ask;
using access::testing::Listening;
using access::testing::Steady;
using http::testing::BodyOf;
using http::testing::RawSocket;
using http::testing::StatusOf;

class KeptDetailCheck : public access::testing::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Mount();
  }

  // A definition in a new organisation and the access key of a user of it who may read APIs;
  // the definition's object id goes to `id`.
  std::string NewReader(std::string& id) {
    const std::string org = NewOrg();
    ApiDefinition api;
    api.APIDefinition.Name = "orders";
    api.APIDefinition.OrgID = org;
    api.APIDefinition.APIID = "orders-" + org;
    api.APIDefinition.Proxy.ListenPath = "/orders-" + org + "/";
    api.APIDefinition.VersionData.Versions["Default"].Name = "Default";
    EXPECT_TRUE(api.Add(false));
    id = api.APIDefinition.Id.Hex();
    return Member("reader" + org + "@example.com", org, {{"apis", "read"}}).AccessKey;
  }

  // The dashboard's chain and the API handlers. The detail handler's threads are noted; the
  // list's handler holds the only worker (busy_worker_).
  void Mount() {
    auto registry = std::make_shared<web::Registry>();
    access::RegisterAccessControl(*registry);
    RegisterHandlers(*registry);
    detail_threads_.Watch(*registry, kGetAPIDetail);
    busy_worker_.Install(*registry, kGetAPIList, "/api/apis/");
    web::RouteEnvironment env;
    env.registry = registry;
    env.tables = route_tables::DashboardRouteTables();
    web::SetRouteEnvironment(env);
    web::GenerateRoutes();
  }

  access::testing::BusyWorker busy_worker_;
  access::testing::HandlerThreads detail_threads_;
};

// The first asking makes the answer on a worker; asked again, the kept answer is written on
// the I/O thread while the only worker is busy. Once the stored definition changes, or for a
// form not kept yet, the request goes to the worker and waits for it.
TEST_F(KeptDetailCheck, AKeptAnswerIsWrittenWhileTheOnlyWorkerIsBusyAndAChangeWaitsForIt) {
  test_support::LocalZone zone("UTC");
  std::string id;
  const std::string key = NewReader(id);
  const std::string target = "/api/apis/" + id;
  Listening server(true, 1);
  RawSocket busy(server.port());
  std::string first;
  ASSERT_NO_FATAL_FAILURE(access::testing::AskAgainWhileTheWorkerIsHeld(
      server.port(), target, key, busy_worker_, detail_threads_, busy, first));

  // A write straight to the store, and the graph form, which was never asked for.
  auto coll = services::OpenCollection(kApisCollection);
  ASSERT_TRUE(coll);
  ASSERT_TRUE((*coll)->UpdateOne(
      platform::docstore::Document{{"_id", record::ObjectId::FromHex(id).value()}},
      platform::docstore::Document{
          {"$set", platform::docstore::Document{{"name", "orders renamed"}}}},
      false));
  RawSocket changed(server.port());
  RawSocket graph(server.port());
  changed.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: " + key + "\r\n\r\n");
  graph.Send("GET " + target + "?graph=1 HTTP/1.1\r\nHost: t\r\nAuthorization: " + key +
             "\r\n\r\n");
  std::this_thread::sleep_for(100ms);  // both wait for the worker: nothing has answered them
  EXPECT_TRUE(detail_threads_.Take().empty());
  busy_worker_.Release();
  EXPECT_EQ(StatusOf(busy.ReadResponse(10s)), 200);
  const std::string renamed = changed.ReadResponse(10s);
  EXPECT_EQ(StatusOf(renamed), 200);
  EXPECT_NE(BodyOf(renamed).find("orders renamed"), std::string::npos) << renamed;
  EXPECT_EQ(StatusOf(graph.ReadResponse(10s)), 200);
  EXPECT_EQ(detail_threads_.Take(), (std::vector<std::thread::id>{busy_worker_.worker(), busy_worker_.worker()}));
}

// Every answer is the same, byte for byte, with and without the session read ahead (and so
// with and without the check), asked once and again.
TEST_F(KeptDetailCheck, AnswersAreTheSameWithAndWithoutTheCheck) {
  test_support::LocalZone zone("UTC");
  std::string id, other_id;
  const std::string key = NewReader(id);
  NewReader(other_id);  // of another organisation
  const std::vector<std::string> targets = {"/api/apis/" + id, "/api/apis/" + id + "?graph=1",
                                            "/api/apis/" + other_id,
                                            "/api/apis/" + record::ObjectId::New().Hex()};
  const std::vector<std::string> answers =
      access::testing::SameAnswersWithAndWithoutReadAhead(targets, [&] { return key; });
  EXPECT_EQ(StatusOf(answers[0]), 200);
  EXPECT_EQ(StatusOf(answers[2]), 400);
  EXPECT_EQ(StatusOf(answers[3]), 400);
}

}  // namespace
}  // namespace orv::dashboard::apis::api
