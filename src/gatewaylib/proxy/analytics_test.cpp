/*
 * Tests which requests become analytics records and what those records hold. Each case builds an
 * API spec under its own global configuration, passes a request through RecordHit and drains a
 * local queue to see the result. The queue's own limits are tested first, without any API. The
 * global configuration is put back to its defaults as soon as a spec is built, so settings do not
 * leak between cases.
 */
#include "gatewaylib/middleware/record_hit.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "lib/base64/base64.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/gatewaylib/mmdb_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Json = record::Json;

// The configuration is global only while the spec is being built. RecordHit runs later, under the
// defaults, so the cases rely on the spec having taken its analytics settings at that moment.
std::shared_ptr<apispec::APISpec> SpecWith(const Json& definition, bool analytics,
                                  std::vector<std::string> ignored_ips = {}) {
  config::Config conf;
  conf.EnableAnalytics = analytics;
  conf.AnalyticsConfig.IgnoredIPs = std::move(ignored_ips);
  config::SetGlobal(conf);
  auto spec = test_support::SpecFromJson(definition);
  config::SetGlobal(config::Config{});
  return spec;
}

// The API over stores whose analytics queue is `queue`.
middleware::ApiContext ApiOver(std::shared_ptr<apispec::APISpec> spec, middleware::AnalyticsQueue& queue,
                               std::shared_ptr<const analytics::RecordFinisher> finisher = {}) {
  auto stores = std::make_shared<middleware::NodeStores>();
  stores->analytics = &queue;
  stores->record_finisher = std::move(finisher);
  return {.spec = std::move(spec), .stores = std::move(stores)};
}

// The same secret sits in the query, the Authorization and Cookie headers and X-Key, so a single
// search of the recorded request covers all four places. X-Team is harmless and serves as a tag.
platform::http::Request Req() {
  platform::http::Request r;
  r.method = "GET";
  r.target = "/api/x?token=abc&b=2&k=s3cret";
  r.path = "/api/x";
  r.raw_query = "token=abc&b=2&k=s3cret";
  r.remote_addr = "192.0.2.7:5000";
  r.headers.Set("Authorization", "Bearer s3cret");
  r.headers.Set("Cookie", "session=s3cret");
  r.headers.Set("X-Team", "Red");
  r.headers.Set("X-Key", "s3cret");
  return r;
}

// A queue at its size keeps what comes (no writer need be waiting); only with no writers to
// drain it, past its overflow bound, does it drop.
TEST(Analytics, QueueKeepsRecordsPastItsSize) {
  middleware::AnalyticsQueue queue(2);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(queue.Put({}));
  // All five are kept, yet four count as overflows, which fits counting from the put that brings
  // the queue to its size of 2.
  EXPECT_EQ(queue.Overflows(), 4u);
  EXPECT_EQ(queue.Dropped(), 0u);
  EXPECT_EQ(queue.Drain(10).size(), 5u);
  // The drain above emptied the queue, so these puts fill it exactly to the bound, its size times
  // the factor; the next one is refused and counted as dropped.
  for (std::size_t i = 0; i < 2 * middleware::AnalyticsQueue::kOverflowFactor; ++i) (void)queue.Put({});
  EXPECT_EQ(queue.Size(), 2 * middleware::AnalyticsQueue::kOverflowFactor);
  EXPECT_FALSE(queue.Put({}));
  EXPECT_EQ(queue.Dropped(), 1u);
}

TEST(Analytics, RecordsOnlyWhatIsTrackedAndRedactsCredentials) {
  Json api = {{"api_id", "a1"},
              {"name", "API one"},
              {"enable_detailed_recording", true},
              {"auth_configs", {{"authToken", {{"auth_header_name", "x-key"}, {"param_name", "k"}}}}},
              {"tag_headers", {"x-team", "X-Team"}}};
  // Each refused case differs from the recorded one in a single setting, so a failure points to
  // that setting.
  Json untracked = api;
  untracked["do_not_track"] = true;
  struct Case {
    std::string name;
    std::shared_ptr<apispec::APISpec> spec;
    bool recorded;
  } cases[] = {
      {"analytics on", SpecWith(api, true), true},
      {"analytics off", SpecWith(api, false), false},
      {"do not track", SpecWith(untracked, true), false},
      {"ignored client", SpecWith(api, true, {"192.0.2.7"}), false},
  };
  for (const auto& c : cases) {
    middleware::AnalyticsQueue queue(10);
    std::string answer = "HTTP/1.1 200 OK\r\n\r\nok";
    middleware::RecordHit(Req(), ctx::RequestContext{}, ApiOver(c.spec, queue), {12, 10}, 200, &answer);
    auto records = queue.Drain(10);
    // Must stop the test on a mismatch, since the first record is read below.
    ASSERT_EQ(records.size(), c.recorded ? 1u : 0u) << c.name;
    if (!c.recorded) continue;
    const auto& r = records[0];
    EXPECT_EQ(r.APIVersion, "Non Versioned");
    EXPECT_EQ(r.APIID, "a1");
    EXPECT_EQ(r.ResponseCode, 200);
    // The pair given to RecordHit is the total time, 12, and the upstream's share, 10.
    EXPECT_EQ(r.RequestTime, 12);
    EXPECT_EQ(r.Latency.Upstream, 10);
    EXPECT_EQ(r.IPAddress, "192.0.2.7");
    // The two spellings of the header in the definition yield one tag, with the name in lower case
    // and the value as sent.
    EXPECT_EQ(r.Tags, (std::vector<std::string>{"x-team-Red"}));
    auto raw = *base64::StdDecode(r.RawRequest);
    EXPECT_EQ(raw.find("s3cret"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("abc"), std::string::npos) << raw;
    // "k" is redacted because the definition names it as the key's parameter; "token" is redacted
    // without being named there, and "b" stays readable.
    EXPECT_NE(raw.find("GET /api/x?token=[redacted]&b=2&k=[redacted] HTTP/1.1"), std::string::npos)
        << raw;
    EXPECT_EQ(*base64::StdDecode(r.RawResponse), answer);
  }
}

// The node's finisher adds geo data and normalises the path only when its settings ask; the
// expiry is the API's, 100 years when it has none.
TEST(Analytics, RecordsAreFinishedWithGeoDataExpiryAndNormalisedPath) {
  test_support::TempDir dir;
  test_support::MmdbWriter geo;
  geo.Add("192.0.2.0", 24, test_support::MmdbMap{{"country", test_support::MmdbMap{{"iso_code", "GB"}}}});
  geo.WriteTo(dir.path() + "/geo.mmdb");
  struct Case {
    std::string name;
    bool geo_and_normalise;
    std::int64_t expire_after;
    std::string iso_code;
    std::string path;
    std::int64_t lifetime;
  } cases[] = {
      {"settings on", true, 60, "GB", "/api/{id}/x", 60},
      {"settings off", false, 0, "", "/api/42/x", 3153600000LL},
  };
  for (const auto& c : cases) {
    config::Config conf;
    conf.EnableAnalytics = true;
    conf.AnalyticsConfig.EnableGeoIP = c.geo_and_normalise;
    conf.AnalyticsConfig.GeoIPDBLocation = dir.path() + "/geo.mmdb";
    conf.AnalyticsConfig.NormaliseUrls.Enabled = c.geo_and_normalise;
    // On in both cases, like the database location, so the second case shows that the enabling
    // switches decide.
    conf.AnalyticsConfig.NormaliseUrls.NormaliseNumbers = true;
    auto finisher = analytics::RecordFinisher::ForConfig(conf);
    EXPECT_EQ(finisher->HasGeoIP(), c.geo_and_normalise) << c.name;
    config::SetGlobal(conf);
    auto spec = test_support::SpecFromJson({{"api_id", "a1"}, {"expire_analytics_after", c.expire_after}});
    config::SetGlobal(config::Config{});
    middleware::AnalyticsQueue queue(10);
    auto request = Req();
    request.path = "/api/42/x";
    // The record's own clock reading is unknown, so the expiry is checked against a range: no
    // earlier than this time plus the lifetime, no later than the time after the call plus the
    // same.
    auto before = record::Time::Now().UnixSeconds();
    middleware::RecordHit(request, ctx::RequestContext{}, ApiOver(spec, queue, finisher), {1, 1}, 200, nullptr);
    auto records = queue.Drain(10);
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].Geo.Country.ISOCode, c.iso_code) << c.name;
    EXPECT_EQ(records[0].Path, c.path) << c.name;
    // Normalising changes only Path; the path as requested stays available here.
    EXPECT_EQ(records[0].RawPath, "/api/42/x") << c.name;
    EXPECT_GE(records[0].ExpireAt.UnixSeconds(), before + c.lifetime) << c.name;
    EXPECT_LE(records[0].ExpireAt.UnixSeconds(), record::Time::Now().UnixSeconds() + c.lifetime)
        << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
