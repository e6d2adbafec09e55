#include "gatewaylib/proxy/record_hit.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "lib/base64/base64.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Json = record::Json;

std::shared_ptr<spec::APISpec> SpecWith(const Json& definition, bool analytics,
                                  std::vector<std::string> ignored_ips = {}) {
  config::Config conf;
  conf.EnableAnalytics = analytics;
  conf.AnalyticsConfig.IgnoredIPs = std::move(ignored_ips);
  config::SetGlobal(conf);
  auto spec = test_support::SpecFromJson(definition);
  config::SetGlobal(config::Config{});
  return spec;
}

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

TEST(Analytics, QueueDropsAndCountsWhenFull) {
  AnalyticsQueue queue(2);
  EXPECT_TRUE(queue.Put({}));
  EXPECT_TRUE(queue.Put({}));
  EXPECT_FALSE(queue.Put({}));
  EXPECT_EQ(queue.Dropped(), 1u);
  EXPECT_EQ(queue.Drain(10).size(), 2u);
  EXPECT_TRUE(queue.Put({}));
}

TEST(Analytics, RecordsOnlyWhatIsTrackedAndRedactsCredentials) {
  Json api = {{"api_id", "a1"},
              {"name", "API one"},
              {"enable_detailed_recording", true},
              {"auth_configs", {{"authToken", {{"auth_header_name", "x-key"}, {"param_name", "k"}}}}},
              {"tag_headers", {"x-team", "X-Team"}}};
  Json untracked = api;
  untracked["do_not_track"] = true;
  struct Case {
    std::string name;
    std::shared_ptr<spec::APISpec> spec;
    bool recorded;
  } cases[] = {
      {"analytics on", SpecWith(api, true), true},
      {"analytics off", SpecWith(api, false), false},
      {"do not track", SpecWith(untracked, true), false},
      {"ignored client", SpecWith(api, true, {"192.0.2.7"}), false},
  };
  for (const auto& c : cases) {
    AnalyticsQueue queue(10);
    std::string answer = "HTTP/1.1 200 OK\r\n\r\nok";
    RecordHit(Req(), ctx::RequestContext{}, *c.spec, {12, 10}, 200, &answer, queue);
    auto records = queue.Drain(10);
    ASSERT_EQ(records.size(), c.recorded ? 1u : 0u) << c.name;
    if (!c.recorded) continue;
    const auto& r = records[0];
    EXPECT_EQ(r.APIVersion, "Non Versioned");
    EXPECT_EQ(r.APIID, "a1");
    EXPECT_EQ(r.ResponseCode, 200);
    EXPECT_EQ(r.RequestTime, 12);
    EXPECT_EQ(r.Latency.Upstream, 10);
    EXPECT_EQ(r.IPAddress, "192.0.2.7");
    EXPECT_EQ(r.Tags, (std::vector<std::string>{"x-team-Red"}));
    auto raw = *base64::StdDecode(r.RawRequest);
    EXPECT_EQ(raw.find("s3cret"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("abc"), std::string::npos) << raw;
    EXPECT_NE(raw.find("GET /api/x?token=[redacted]&b=2&k=[redacted] HTTP/1.1"), std::string::npos)
        << raw;
    EXPECT_EQ(*base64::StdDecode(r.RawResponse), answer);
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
