/*
 * Runs a harvester against a local HTTP stub and checks the posts that arrive: their path, headers
 * and JSON, their timing, and what is dropped or logged. A period of an hour leaves Close as the
 * trigger of the post, which makes the request count exact; the period test uses 50 ms instead.
 * Close joins the thread, so requests and log lines can be read right after it.
 */
#include "platform/newrelic/harvester.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::platform::newrelic {
namespace {

using record::Json;

TEST(NewRelicHarvester, SpansGoOutInTheTraceApiFormat) {
  test_support::HttpStub ingest({.status = 202, .body = ""});
  auto harvester = Harvester::Start({.license_key = "lic-123",
                                     .service_name = "gw",
                                     .host_name = "node1",
                                     .host = ingest.url(),
                                     .harvest_every = std::chrono::hours(1)});
  EXPECT_EQ(harvester->url(), ingest.url() + "/trace/v1");
  harvester->Record(
      {.id = "a1", .trace_id = "t1", .name = "/orders", .timestamp_ms = 1000, .duration_ms = 2.5});
  harvester->Record({.id = "b2",
                     .trace_id = "t1",
                     .parent_id = "a1",
                     .name = "AuthKey",
                     .timestamp_ms = 1001,
                     .duration_ms = 0.5});
  harvester->Close();
  auto requests = ingest.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.Path(), "/trace/v1");
  EXPECT_EQ(post.Header("Api-Key"), "lic-123");
  EXPECT_EQ(post.Header("Data-Format"), "newrelic");
  EXPECT_EQ(post.Header("Data-Format-Version"), "1");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  // Both sides are parsed before they are compared, so spacing does not matter. The first span was
  // recorded without a parent and must have no "parent.id" at all.
  EXPECT_EQ(record::ParseJsonOrThrow<Json>(post.body), record::ParseJsonOrThrow<Json>(R"([{
      "common": {"attributes": {"service.name": "gw", "host": "node1"}},
      "spans": [
        {"id": "a1", "trace.id": "t1", "timestamp": 1000,
         "attributes": {"name": "/orders", "duration.ms": 2.5}},
        {"id": "b2", "trace.id": "t1", "timestamp": 1001,
         "attributes": {"name": "AuthKey", "duration.ms": 0.5, "parent.id": "a1"}}]}])"));
}

TEST(NewRelicHarvester, HarvestsEveryPeriod) {
  test_support::HttpStub ingest({.status = 202, .body = ""});
  auto harvester = Harvester::Start(
      {.license_key = "k", .host = ingest.url(), .harvest_every = std::chrono::milliseconds(50)});
  harvester->Record({.id = "a1", .trace_id = "t1", .name = "/x"});
  // Polls up to 500 times 10 ms, about five seconds, so a slow machine does not fail the test.
  for (int i = 0; i < 500 && ingest.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Later periods find the queue empty and post nothing, so the count stays at one however many
  // have passed.
  EXPECT_EQ(ingest.Requests().size(), 1u);  // before the harvester closes
  harvester->Close();
}

TEST(NewRelicHarvester, HostsAndAFullQueue) {
  // These harvesters hold no spans, so destroying them posts nothing to the real hosts.
  EXPECT_EQ(Harvester::Start({})->url(), "https://trace-api.newrelic.com/trace/v1");
  EXPECT_EQ(Harvester::Start({.host = "collector.eu01.nr-data.net"})->url(),
            "https://collector.eu01.nr-data.net/trace/v1");

  // A refused harvest is logged without the key; spans beyond the queue are dropped.
  test_support::HttpStub ingest({.status = 403, .body = ""});
  test_support::LogCapture log;
  auto harvester = Harvester::Start({.license_key = "lic-secret",
                                     .host = ingest.url(),
                                     .harvest_every = std::chrono::hours(1),
                                     .max_queued = 2});
  // Ids 0 and 1 fill the queue of two; 2, 3 and 4 are dropped, which gives the count of 3.
  for (int i = 0; i < 5; ++i) harvester->Record({.id = std::to_string(i), .name = "x"});
  EXPECT_EQ(harvester->Dropped(), 3u);
  harvester->Close();
  ASSERT_EQ(ingest.Requests().size(), 1u);
  EXPECT_EQ(log.Count("harvest refused"), 1);
  EXPECT_EQ(log.Count("lic-secret"), 0);
}

}  // namespace
}  // namespace orv::platform::newrelic
