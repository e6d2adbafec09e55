/*
 * Runs the RPC policy loader against a stub management service and a real Redis server that holds
 * the backup. The tests follow one list from the service into the installed map and the backup,
 * then read it back with the service gone, and check that neither a bad list nor a lost Redis does
 * harm. The fixture's Redis outlives the links within a test, which lets a second link find what
 * the first one saved.
 */
#include "gatewaylib/session/rpc_policies.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/remote_functions_service.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::session {
namespace {

using namespace std::chrono_literals;
using rpc::Value;
using test_support::RemoteFunctionsService;

// Keeps the tests short where no service answers: the first field allows one attempt, and the
// waits are a few milliseconds.
constexpr rpc::BackOff kOneAttempt{1, 5ms, 1.5, 0.5, 50ms, 60000ms};
constexpr std::string_view kId = "5f0c9a7b2e4d1a3b4c5d6e7f";

// Owns the Redis server and builds load sources against it. Sources made in one test share the
// server, the key prefix and the node secret, so a backup written through one can be read through
// another.
class RpcPoliciesTest : public ::testing::Test {
 protected:
  // The returned source keeps a raw pointer to the link, so the link must outlive it. The address
  // may be one where nothing listens, which is how the emergency case is set up.
  RpcPolicySource Source(rpc::RpcLink& link, const std::string& address) {
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    auto local = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options),
                                                         std::string(rpc::kBackupKeyPrefix));
    config::SlaveOptionsConfig slave;
    slave.UseRPC = true;
    slave.APIKey = "node-api-key";
    slave.ConnectionString = address;
    slave.RPCPoolSize = 1;
    return {.link = &link,
            .store = std::make_shared<rpc::RPCStorageHandler>(
                rpc::RPCStorageSettings{.link = &link, .link_options = {.slave = slave}}),
            .backups = std::make_shared<rpc::RpcBackups>(local, "node-secret",
                                                         std::vector<std::string>{})};
  }
  test_support::RedisServer redis_;
};

// Installed from the service and kept as the backup; in emergency mode read from the backup.
TEST_F(RpcPoliciesTest, FromTheServiceThenFromItsBackup) {
  const std::string list = R"([{"_id": ")" + std::string(kId) + R"(", "rate": 5, "org_id": "o1"}])";
  config::Config conf;
  conf.Policies.PolicySource = "rpc";
  conf.SlaveOptions.RPCKey = "org1";
  {
    RemoteFunctionsService service(
        {{"GetPolicies", [&](const Value&) -> Result<Value> { return Value(list); }}});
    rpc::RpcLink link(kOneAttempt);
    auto source = Source(link, service->address());
    auto synced = SyncPolicies(conf, &source);
    ASSERT_TRUE(synced) << synced.error().message;
    EXPECT_EQ(*synced, 1u);
    EXPECT_EQ(Policies()->at(std::string(kId)).Rate, 5);
    // One request with "org1" shows that the configured RPCKey is what the service is asked for.
    auto asked = service.RequestsOf("GetPolicies");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(*asked[0].AsText(), "org1");
    link.Stop();
  }
  std::string nobody;
  {
    // Started only to obtain an address that was valid, then closed, so that a later connection to
    // it finds no service.
    RemoteFunctionsService gone({});
    nobody = gone->address();
  }
  rpc::RpcLink link(kOneAttempt);
  auto source = Source(link, nobody);
  // The failed connection is what puts the link into emergency mode; without it the load below
  // would not turn to the backup.
  source.store->Connect();
  ASSERT_TRUE(link.EmergencyMode());
  auto backed = LoadPoliciesFromRPC("org1", source);
  ASSERT_TRUE(backed) << backed.error().message;
  // The organisation comes from the list saved in the first phase, since no service is running any
  // more.
  EXPECT_EQ(backed->at(std::string(kId)).OrgID, "o1");
  link.Stop();
  // Empties the process-wide map that the sync filled, so that other tests do not see its policy.
  SetPolicies({});
}

TEST_F(RpcPoliciesTest, AListThatDoesNotDecodeChangesNothing) {
  RemoteFunctionsService service(
      {{"GetPolicies", [](const Value&) -> Result<Value> { return Value(R"([{"rate": "fast"}])"); }}});
  rpc::RpcLink link(kOneAttempt);
  auto source = Source(link, service->address());
  test_support::LogCapture log;
  EXPECT_FALSE(LoadPoliciesFromRPC("org1", source));
  EXPECT_EQ(log.Count("Failed decode: "), 1);
  // The list is parsed before it is saved, so a list that fails must leave no backup key behind.
  EXPECT_EQ(redis_.Command({"EXISTS", "rpc:node-policy-backup:"}), "0");
  link.Stop();
}

// The backup lives in the node's Redis, which a worker node may lack: the list received is used
// all the same, and the failed backup logged.
TEST_F(RpcPoliciesTest, PoliciesReceivedAreUsedWhenTheirBackupCannotBeWritten) {
  const std::string list = R"([{"_id": ")" + std::string(kId) + R"(", "rate": 7}])";
  RemoteFunctionsService service(
      {{"GetPolicies", [&](const Value&) -> Result<Value> { return Value(list); }}});
  rpc::RpcLink link(kOneAttempt);
  auto source = Source(link, service->address());
  // Stopped after the source is built and before the load, so only the saving of the backup can
  // fail; the list itself comes from the service.
  redis_.Stop();
  test_support::LogCapture log;
  auto policies = LoadPoliciesFromRPC("org1", source);
  ASSERT_TRUE(policies) << policies.error().message;
  EXPECT_EQ(policies->at(std::string(kId)).Rate, 7);
  EXPECT_EQ(log.Count("Failed to store node backup: "), 1);
  link.Stop();
}

}  // namespace
}  // namespace orv::gatewaylib::session
