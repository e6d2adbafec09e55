#include <gtest/gtest.h>

#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/proxy/analytics.hpp"
#include "gatewaylib/proxy/chain_builder.hpp"
#include "gatewaylib/proxy/forwarding.hpp"
#include "tests/support/gateway_host/echo_upstream.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::gatewaylib::proxy {
namespace {

// A client that leaves while the upstream is still working ends the exchange, and the
// request is recorded as 499 "Client closed request" (the upstream's late answer is not).
TEST(Forwarding, AClientThatLeavesIsRecordedAs499) {
  test_support::EchoUpstream upstream;
  config::SetGlobal([](config::Config& c) { c.EnableAnalytics = true; });
  auto d = std::make_shared<apidef::APIDefinition>();
  ASSERT_TRUE(record::FromJson(
      record::Json{{"api_id", "left"},
                   {"name", "left"},
                   {"use_keyless", true},
                   {"proxy", {{"listen_path", "/left/"}, {"target_url", upstream.url()}}},
                   {"version_data", {{"not_versioned", true},
                                     {"versions", {{"Default", {{"name", "Default"}}}}}}}}
          .dump(),
      *d));
  auto templates =
      *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  auto world = loader::LoadApps({d}, nullptr, MakeChainFactory({.success = ForwardUpstream}),
                                templates);
  platform::http::testing::Running gateway(
      [&](platform::http::Request& request, platform::http::Response& response) {
        auto found = world->router.Find(request.Host(), request.path);
        ASSERT_TRUE(found);
        world->routes[found->target].chain->Serve(request, response);
      });
  AnalyticsQueue::Global().Drain(1000);

  {
    platform::http::testing::RawSocket client(gateway.port());
    client.Send("GET /left/x?sleep_ms=1000 HTTP/1.1\r\nHost: h\r\n\r\n");
    for (int i = 0; i < 1000 && upstream.hits() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(upstream.hits(), 1);
  }  // the client leaves

  std::vector<int> codes;
  for (int i = 0; i < 1000 && codes.empty(); ++i) {
    for (const auto& r : AnalyticsQueue::Global().Drain(10)) codes.push_back(r.ResponseCode);
    if (codes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the upstream's answer: nothing else is recorded for the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  for (const auto& r : AnalyticsQueue::Global().Drain(10)) codes.push_back(r.ResponseCode);
  EXPECT_EQ(codes, std::vector<int>{499});
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
