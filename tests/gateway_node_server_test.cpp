// A gateway node taking its configuration from a running server: it registers, beats, loads
// the server's API definitions and serves them, and leaves when it stops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "dashboard/users/store_access.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/docstore/json.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/gateway_host/echo_upstream.hpp"
#include "tests/support/gateway_host/gateway_host_process.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using namespace std::chrono_literals;
using test_support::DashboardFixture;

// Runs a real gateway process against the dashboard and follows it from outside, through HTTP
// requests to the node and through its entries in Redis. The node id and the API definition are
// stored before the process starts, so that it finds both when it registers and loads. A served
// route then proves the load, a changed nonce proves a heartbeat, and the score in the sorted set
// shows the lease.
constexpr const char* kNodeSecret = "node-secret";

// Zero stands for a call that got no response, so a caller can poll a node that is not listening
// yet.
long Status(const std::string& url) {
  platform::curl::HttpRequest request;
  request.url = url;
  request.no_proxy = true;
  auto response = platform::curl::Perform(request);
  return response ? response->status : 0;
}

// The buffer starts zeroed and one byte is held back from gethostname, so a name cut short still
// ends in a null.
std::string MachineName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST(GatewayNodeServer, RegistersBeatsLoadsAndLeaves) {
  DashboardFixture server({.edit = [](config::Config& c) { c.NodeSecret = kNodeSecret; }});
  test_support::EchoUpstream upstream;
  server.redis().Command({"ZADD", "orv-nodeid-prefixnode-ids", "0", "n1"});
  auto apis = dashboard::users::OpenCollection("orv_apis");
  ASSERT_TRUE(apis);
  ASSERT_TRUE((*apis)->InsertOne(
      {{"name", "registered"},
       {"api_id", "reg"},
       {"org_id", "o1"},
       {"active", true},
       {"use_keyless", true},
       {"proxy", platform::docstore::Document{{"listen_path", "/reg/"},
                                              {"target_url", upstream.url() + "/reg/"}}},
       {"version_data",
        platform::docstore::Document{
            {"not_versioned", true},
            {"versions", platform::docstore::Document{
                             {"Default", platform::docstore::Document{{"name", "Default"}}}}}}}}));
  // The definition went straight into the store, with no management call, so the test raises the
  // generation counter itself.
  server.redis().Command({"INCR", "orv-admin-api-apis-generation"});

  // Port 0 lets the system pick a free port, so requests to the node go through node.url(). The
  // node_secret must equal the one given to the dashboard.
  record::Json conf = {
      {"listen_address", "127.0.0.1"},
      {"listen_port", 0},
      {"secret", "gateway-secret"},
      {"node_secret", kNodeSecret},
      {"use_db_app_configs", true},
      {"db_app_conf_options",
       {{"connection_string", "http://127.0.0.1:" + std::to_string(server.port())}}},
      {"storage", {{"host", "127.0.0.1"}, {"port", server.redis().port()}}}};
  std::string conf_path = server.dir() + "/gateway.conf";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the gateway process reads it.
  std::ofstream(conf_path) << record::DumpJson(conf);
  test_support::GatewayHostProcess node(ORV_GATEWAY_HOST, conf_path,
                                        server.dir() + "/gateway.log");

  // Registered, then loaded: the server's API is served.
  while (Status(node.url() + "/reg/x") != 200) std::this_thread::sleep_for(20ms);
  // Read only after the API is served, when registration must already have stored a nonce.
  std::string first = server.redis().Command({"GET", "orv-node-prefixn1"});
  EXPECT_FALSE(first.empty());
  // Beating: each heartbeat spends the nonce and the server keeps the next.
  while (server.redis().Command({"GET", "orv-node-prefixn1"}) == first) {
    std::this_thread::sleep_for(100ms);
  }
  std::string member = "n1|" + MachineName();
  // The score is a Unix time in seconds; the check below allows the last beat to be up to ten
  // seconds old.
  auto pinged = std::stoll(server.redis().Command({"ZSCORE", "orv-nodeid-prefixnode-ids", member}));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_GE(pinged, now - 10);

  // Leaving puts the node's lease a day back.
  EXPECT_EQ(node.Stop(), 0);
  auto left = std::stoll(server.redis().Command({"ZSCORE", "orv-nodeid-prefixnode-ids", member}));
  // A day is 86400 seconds, so 80000 leaves room for the time the stop takes: leaving at now + 5
  // gives now - 86395, which still passes.
  EXPECT_LE(left, now - 80000);
}

}  // namespace ORV_FILE_NAMESPACE
}  // namespace orv
