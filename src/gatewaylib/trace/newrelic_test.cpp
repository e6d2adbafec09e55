/*
 * Checks New Relic reporting from set-up to the posted JSON, with a local HTTP stub as the ingest
 * host. The first test runs a request with two steps and reads the post that closing sends; the
 * second checks that an application name alone turns nothing on. The state is process-wide, so the
 * first test closes reporting before it ends.
 */
#include "gatewaylib/trace/newrelic.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gatewaylib/trace/manager.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::gatewaylib::trace {
namespace {

using record::Json;

// A request is a transaction named by its path with a segment per step, reported to the
// ingest host NEW_RELIC_HOST names, with the licence key; tracing stays off meanwhile.
TEST(NewRelic, ARequestIsATransactionWithASegmentPerStep) {
  test_support::HttpStub ingest({.status = 202, .body = ""});
  ::setenv("NEW_RELIC_HOST", ingest.url().c_str(), 1);
  // The host variable is read during this call only, so it can be unset straight after.
  SetUpNewRelic({.AppName = "gateway", .LicenseKey = "lic-1"});
  ::unsetenv("NEW_RELIC_HOST");
  ASSERT_TRUE(NewRelicEnabled());
  EXPECT_TRUE(Observing());
  EXPECT_FALSE(Enabled());

  platform::http::Request request;
  request.method = "GET";
  request.path = "/orders/7";
  request.target = "/orders/7?x=1";
  {
    // The record must die inside this block: its destructor reports the transaction, and that has
    // to come before the close.
    auto spans = BeginRequest("orders", request);
    EXPECT_EQ(spans->root, nullptr);  // no tracing
    for (const char* step : {"VersionCheck", "AuthKey"}) StartStep(*spans, step).Finish();
  }
  CloseNewRelic();
  EXPECT_FALSE(Observing());

  auto posts = ingest.Requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Path(), "/trace/v1");
  EXPECT_EQ(posts[0].Header("Api-Key"), "lic-1");
  Json payload = record::ParseJsonOrThrow<Json>(posts[0].body);
  EXPECT_EQ(payload[0]["common"]["attributes"]["service.name"], "gateway");
  const Json& spans = payload[0]["spans"];
  ASSERT_EQ(spans.size(), 3u) << spans.dump();
  // Spans arrive in the order they ended, so the two steps take places 0 and 1 and the transaction
  // comes last.
  const Json& transaction = spans[2];
  EXPECT_EQ(transaction["attributes"]["name"], "/orders/7");
  EXPECT_FALSE(transaction["attributes"].contains("parent.id"));
  for (int i : {0, 1}) {
    EXPECT_EQ(spans[i]["attributes"]["parent.id"], transaction["id"]);
    EXPECT_EQ(spans[i]["trace.id"], transaction["trace.id"]);
  }
  EXPECT_EQ(spans[0]["attributes"]["name"], "VersionCheck");
  EXPECT_EQ(spans[1]["attributes"]["name"], "AuthKey");
  EXPECT_EQ(transaction["trace.id"].get<std::string>().size(), 32u);
}

TEST(NewRelic, OffWithoutALicenceKey) {
  SetUpNewRelic({.AppName = "gateway"});
  EXPECT_FALSE(NewRelicEnabled());
  EXPECT_EQ(StartTransaction("/x"), nullptr);
  platform::http::Request request;
  // Both kinds of observation are off, yet the caller still gets a record, only an empty one.
  auto spans = BeginRequest("orders", request);
  EXPECT_EQ(spans->transaction, nullptr);
}

}  // namespace
}  // namespace orv::gatewaylib::trace
