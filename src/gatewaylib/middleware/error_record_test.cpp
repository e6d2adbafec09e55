/*
 * Runs HandleError over a table of cases and reads back what reaches the global analytics queue.
 * Each pass sets the global configuration, builds a fresh definition, spec and exchange, empties
 * the queue and then checks for one record or none. Configuration, trusted proxies and queue are
 * process-wide, so the order of these steps matters and the first two are put back at the end.
 */
#include <gtest/gtest.h>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/error_handler.hpp"
#include "gatewaylib/request/real_ip.hpp"

namespace orv::gatewaylib::middleware {
namespace {

TEST(ErrorHandler, FailureRecordsForTrackedApis) {
  // error.json alone is the least FromTexts accepts; the 403 replies fall back on it.
  auto templates = ErrorTemplates::FromTexts({{"error.json", "{{.Message}}"}});
  ASSERT_TRUE(templates);
  ASSERT_TRUE(request::InstallTrustedProxies({"10.0.0.0/8"}));
  struct Case {
    const char* name;
    // The defaults describe a tracked, stripped request that gives a record, so a row names only
    // what differs. Designated initialisers must keep the order of these fields.
    bool analytics = true;
    bool do_not_track = false;
    bool strip = true;
    std::string path = "/api/users";
    std::string message = "denied";
    bool write_reply = true;
    std::vector<std::string> ignored_ips;
    bool want_record = true;
    std::string want_path = "/users";
  };
  const std::vector<Case> cases = {
      {.name = "stripped"},
      {.name = "not stripped", .strip = false, .want_path = "/api/users"},
      {.name = "added slash taken off again", .path = "/api//x", .want_path = "/x"},
      {.name = "double slash kept", .path = "/api///x", .want_path = "//x"},
      {.name = "listen path alone", .path = "/api/", .want_path = "/"},
      {.name = "custom body", .message = std::string(kErrCustomBodyResponse)},
      {.name = "no reply written", .write_reply = false},
      {.name = "analytics off", .analytics = false, .want_record = false},
      {.name = "do not track", .do_not_track = true, .want_record = false},
      {.name = "ignored client", .ignored_ips = {"192.0.2.1"}, .want_record = false},
  };
  for (const auto& c : cases) {
    // Must come before MakeSpec, which is given the global configuration.
    config::SetGlobal([&](config::Config& conf) {
      conf.EnableAnalytics = c.analytics;
      conf.AnalyticsConfig.IgnoredIPs = c.ignored_ips;
    });
    auto definition = std::make_shared<apidef::APIDefinition>();
    definition->APIID = "a1";
    definition->DoNotTrack = c.do_not_track;
    definition->Proxy.ListenPath = "/api/";
    definition->Proxy.StripListenPath = c.strip;
    ApiContext api;
    api.spec = apispec::MakeSpec(*definition, config::Global());
    platform::http::Request request;
    request.method = "POST";
    request.path = c.path;
    request.remote_addr = "10.1.1.1:4000";  // a trusted proxy: its X-Real-IP counts
    request.headers.Set("X-Real-IP", "192.0.2.1");
    platform::http::Response response;
    ctx::RequestContext context;
    ASSERT_TRUE(context.SetSession(std::make_shared<user::SessionState>(), "key-1", false));
    Exchange x{request, response, context, api};
    // Clears records left by earlier passes or tests, which would upset the count below.
    analytics::AnalyticsQueue::Global().Drain(100);

    HandleError(x, **templates, c.message, 403, c.write_reply);
    auto records = analytics::AnalyticsQueue::Global().Drain(100);
    ASSERT_EQ(records.size(), c.want_record ? 1u : 0u) << c.name;
    // Stripping the listen path works on a copy; the request itself must keep its path.
    EXPECT_EQ(request.path, c.path) << c.name;
    if (!c.want_record) continue;
    const auto& r = records[0];
    EXPECT_EQ(r.ResponseCode, 403) << c.name;
    EXPECT_EQ(r.Path, c.want_path) << c.name;
    EXPECT_EQ(r.RawPath, c.want_path) << c.name;
    // These stay zero and empty because no upstream answer exists for a failure.
    EXPECT_EQ(r.RequestTime, 0) << c.name;
    EXPECT_EQ(r.Latency.Total, 0) << c.name;
    EXPECT_EQ(r.Latency.Upstream, 0) << c.name;
    EXPECT_EQ(r.RawResponse, "") << c.name;
    EXPECT_EQ(r.Method, "POST") << c.name;
    EXPECT_EQ(r.APIID, "a1") << c.name;
    EXPECT_EQ(r.APIKey, "key-1") << c.name;
    EXPECT_EQ(r.APIVersion, "Non Versioned") << c.name;
    // The forwarded client address is expected, not the proxy's own. The ignored client row relies
    // on the same address.
    EXPECT_EQ(r.IPAddress, "192.0.2.1") << c.name;
  }
  ASSERT_TRUE(request::InstallTrustedProxies({}));
  config::SetGlobal(config::Config{});
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
