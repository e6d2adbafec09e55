// The response cache as a node runs it: a keyless request's chain on the I/O thread that read
// it, the miss forwarded upstream from there and the hit read from Redis on that thread's
// pipelined connection. A chain that stops for a worker fails the test.
#include <gtest/gtest.h>

#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/proxy/chain_builder.hpp"
#include "gatewaylib/proxy/forwarding.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/record/json_text.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gateway_host/echo_upstream.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using platform::http::testing::BodyOf;
using platform::http::testing::HeaderOf;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;

TEST(ResponseCache, AKeylessHitIsServedOnTheIoThreadThatReadTheRequest) {
  test_support::RedisServer redis;
  test_support::EchoUpstream upstream;
  config::SetGlobal([&](config::Config& c) {
    c.Storage.Host = "127.0.0.1";
    c.Storage.Port = std::stoi(redis.address().substr(redis.address().rfind(':') + 1));
  });
  auto d = std::make_shared<apidef::APIDefinition>();
  ASSERT_TRUE(record::FromJson(
      record::DumpJson(record::Json{
          {"api_id", "kept"},
          {"use_keyless", true},
          {"cache_options",
           {{"enable_cache", true}, {"cache_all_safe_requests", true}, {"cache_timeout", 60}}},
          {"proxy", {{"listen_path", "/kept/"}, {"target_url", upstream.url()}}},
          {"version_data",
           {{"not_versioned", true}, {"versions", {{"Default", {{"name", "Default"}}}}}}}}),
      *d));
  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto stores = std::make_shared<middleware::NodeStores>();
  stores->cache =
      std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "cache-");
  auto templates =
      *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  auto world = loader::LoadApps({d}, nullptr, MakeChainFactory({.success = ForwardUpstream}),
                                templates, stores);
  const loader::LoadedApi* api = world->Find("kept");
  ASSERT_NE(api, nullptr);
  auto chain = api->chain;
  platform::http::ServerOptions served_inline;
  served_inline.serve_inline = [](const platform::http::Request&) { return true; };
  platform::http::testing::Running gateway(
      [chain](platform::http::Request& request, platform::http::Response& response) {
        auto context = std::make_shared<ctx::RequestContext>();
        middleware::Exchange x{request, response, *context, chain->api(), false, &context};
        if (chain->Run(x)) {
          response.WriteHeader(599);
          response.Write("stopped for a worker");
        }
      },
      served_inline);

  RawSocket client(gateway.port());
  const std::string get = "GET /kept/x HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(client.Send(get));
  const std::string first = client.ReadResponse(std::chrono::seconds(10));
  ASSERT_EQ(StatusOf(first), 200) << first;
  EXPECT_EQ(HeaderOf(first, "X-Orv-Cached-Response"), "");
  std::string hit;
  for (int i = 0; i < 300; ++i) {  // the entry is written in the background
    ASSERT_TRUE(client.Send(get));
    hit = client.ReadResponse(std::chrono::seconds(10));
    if (!HeaderOf(hit, "X-Orv-Cached-Response").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(StatusOf(hit), 200) << hit;
  EXPECT_EQ(HeaderOf(hit, "X-Orv-Cached-Response"), "1");
  EXPECT_EQ(BodyOf(hit), BodyOf(first));
  const int upstream_hits = upstream.hits();
  ASSERT_TRUE(client.Send(get));
  EXPECT_EQ(HeaderOf(client.ReadResponse(std::chrono::seconds(10)), "X-Orv-Cached-Response"), "1");
  EXPECT_EQ(upstream.hits(), upstream_hits);

  // Many lookups of the one key at once (those that meet on an I/O thread share one read): each
  // is answered from the entry.
  std::vector<std::unique_ptr<RawSocket>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<RawSocket>(gateway.port()));
    ASSERT_TRUE(clients.back()->Send(get));
  }
  for (auto& each : clients) {
    const std::string answer = each->ReadResponse(std::chrono::seconds(10));
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_EQ(HeaderOf(answer, "X-Orv-Cached-Response"), "1");
    EXPECT_EQ(BodyOf(answer), BodyOf(first));
  }
  EXPECT_EQ(upstream.hits(), upstream_hits);
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
