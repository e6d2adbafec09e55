/*
 * Runs the RPC definition source against an in-process service and a test Redis, then checks the
 * decoder by itself. The fixture's Redis outlives both halves of the first test: the first half
 * writes the backup there, and the second reads it through a new link and new stores. The decoder
 * test needs neither server.
 */
#include "gatewaylib/loader/rpc_source.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/remote_functions_service.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::loader {
namespace {

using namespace std::chrono_literals;
using rpc::Value;
using test_support::RemoteFunctionsService;

constexpr rpc::BackOff kOneAttempt{1, 5ms, 1.5, 0.5, 50ms, 60000ms};
constexpr std::string_view kStored =
    R"([{"api_id": "r1", "name": "orders", "slug": "orders", "proxy": {"listen_path": "/old/"}}])";

class RpcSourceTest : public ::testing::Test {
 protected:
  // RPCKey is the organisation the service should be asked for, and Secret is passed to the
  // backups, so both halves of the test must use the same one to read what was written.
  config::Config Conf(const std::string& address) const {
    config::Config conf;
    conf.Secret = "node-secret";
    conf.SlaveOptions.UseRPC = true;
    conf.SlaveOptions.APIKey = "node-api-key";
    conf.SlaveOptions.RPCKey = "org1";
    conf.SlaveOptions.ConnectionString = address;
    conf.SlaveOptions.RPCPoolSize = 1;
    conf.SlaveOptions.BindToSlugsInsteadOfListenPaths = true;
    return conf;
  }
  // The result holds a bare pointer to the link, which must therefore outlive it; the tests
  // declare the link first.
  RpcDefinitionSource Source(rpc::RpcLink& link, const config::Config& conf) {
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    auto local = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options),
                                                         std::string(rpc::kBackupKeyPrefix));
    return {.link = &link,
            .store = std::make_shared<rpc::RPCStorageHandler>(rpc::RPCStorageSettings{
                .link = &link, .link_options = {.slave = conf.SlaveOptions}}),
            .backups = std::make_shared<rpc::RpcBackups>(local, conf.Secret, std::vector<std::string>{})};
  }
  test_support::RedisServer redis_;
};

// Received over the link, bound to their slugs and kept as the backup; a node that cannot reach
// the service starts from that backup without calling it.
TEST_F(RpcSourceTest, FromTheServiceThenFromItsBackupInEmergencyMode) {
  {
    RemoteFunctionsService service(
        {{"GetApiDefinitions", [](const Value&) -> Result<Value> { return Value(std::string(kStored)); }}});
    auto conf = Conf(service->address());
    rpc::RpcLink link(kOneAttempt);
    auto source = Source(link, conf);
    // Installed before the fetch so that the slug warning is captured.
    test_support::LogCapture log;
    auto received = FromRPC(conf, source);
    ASSERT_TRUE(received) << received.error().message;
    ASSERT_EQ(received->size(), 1u);
    EXPECT_EQ((*received)[0]->Proxy.ListenPath, "/orders");
    EXPECT_EQ(log.Count("Binding to /orders instead of /old/"), 1);
    auto asked = service.RequestsOf("GetApiDefinitions");
    ASSERT_EQ(asked.size(), 1u);
    apidef::DefRequest request;
    ASSERT_TRUE(rpc::FromValue(asked[0], request));
    EXPECT_EQ(request.OrgId, "org1");
    // Shows that the fetch itself wrote the backup, which the second half depends on.
    EXPECT_EQ(redis_.Command({"EXISTS", "rpc:node-definition-backup:"}), "1");
    link.Stop();
  }
  std::string nobody;
  {
    // Starting a service and letting it go out of scope gives an address where it no longer
    // answers.
    RemoteFunctionsService gone({});
    nobody = gone->address();
  }
  auto conf = Conf(nobody);
  rpc::RpcLink link(kOneAttempt);
  auto source = Source(link, conf);
  // The failed connection is what puts the link in emergency mode. FromRPC looks at that mode
  // first, so without this call it would try to connect instead of reading the backup.
  source.store->Connect();
  ASSERT_TRUE(link.EmergencyMode());
  auto backed = FromRPC(conf, source);
  ASSERT_TRUE(backed) << backed.error().message;
  ASSERT_EQ(backed->size(), 1u);
  EXPECT_EQ((*backed)[0]->APIID, "r1");
  link.Stop();
}

TEST(ProcessRPCDefinitions, TextThatIsNotAListOfDefinitionsFailsWhole) {
  config::Config conf;
  // In turn: empty text, text that is not JSON, an object instead of a list, and a list whose
  // second entry has a string for its port. The last shows that a good first entry is not returned
  // alone.
  for (std::string_view text : {"", "<html>", R"({"api_id": "a"})",
                                R"([{"api_id": "a"}, {"api_id": "b", "listen_port": "eighty"}])"}) {
    auto got = ProcessRPCDefinitions(text, conf);
    EXPECT_FALSE(got) << text;
  }
  // With a default configuration slugs are not bound, so the listen path comes through unchanged.
  auto fine = ProcessRPCDefinitions(R"([{"api_id": "a", "proxy": {"listen_path": "/a/"}}])", conf);
  ASSERT_TRUE(fine);
  EXPECT_EQ((*fine)[0]->Proxy.ListenPath, "/a/");
}

}  // namespace
}  // namespace orv::gatewaylib::loader
