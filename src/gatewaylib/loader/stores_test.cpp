// What a load hands the chains of the node's stores: one compiled spec per API, shared by its
// chains, with its health checker on the node's health store, and the session write-back.
#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/loader/api_loader.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::loader {
namespace {

// Gives the request a session (token "tok-load") with its update scheduled, then answers.
class ScheduleSessionWrite : public middleware::Middleware {
 public:
  std::string Name() const override { return "ScheduleSessionWrite"; }
  middleware::Outcome ProcessRequest(middleware::Exchange& x, const middleware::Json&) override {
    EXPECT_TRUE(x.context.SetSession(std::make_shared<user::SessionState>(), "tok-load", true));
    x.response.Write("answered");
    return middleware::Outcome::Answered();
  }
};

TEST(LoadAppsWithStores, ChainsShareTheSpecAndWriteSessionsAndHealthToTheNodesStores) {
  config::SetGlobal([](config::Config& conf) { conf.HealthCheck.EnableHealthChecks = true; });
  test_support::RedisServer redis;
  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto client = platform::redis::NewClient(options);
  auto stores = std::make_shared<middleware::NodeStores>();
  stores->keys = std::make_shared<session::SessionManager>(
      std::make_shared<storage::RedisCluster>(client, "apikey-"));
  stores->health = std::make_shared<storage::RedisCluster>(client, "apihealth.");

  auto definition = std::make_shared<apidef::APIDefinition>();
  definition->APIID = "stored";
  definition->Proxy.ListenPath = "/stored/";
  std::vector<std::shared_ptr<const apispec::APISpec>> seen;
  ChainFactory make_chain = [&](const std::shared_ptr<const middleware::ApiContext>& api,
                                const std::shared_ptr<LoadScope>&) {
    seen.push_back(api->spec);
    EXPECT_EQ(api->stores, stores);
    ChainParts parts;
    parts.steps = {std::make_shared<ScheduleSessionWrite>()};
    SideRoute side;
    side.path = "/stored/side";
    side.final_handler = [](middleware::Exchange&) {};
    parts.side_routes.push_back(std::move(side));
    return parts;
  };
  auto templates = *middleware::ErrorTemplates::FromTexts({{"error.json", "{{.Message}}"}});
  auto world = LoadApps({definition}, nullptr, make_chain, templates, stores);
  ASSERT_EQ(world->apis.size(), 1u);
  ASSERT_EQ(seen.size(), 1u) << "one compiled spec per API and load";
  EXPECT_EQ(&world->apis[0].chain->api().spec, &world->routes[0].chain->api().spec)
      << "the side route's chain shares the API's context";

  platform::http::Request request;
  request.method = "GET";
  request.path = "/stored/x";
  platform::http::Response response;
  world->apis[0].chain->Serve(request, response);
  EXPECT_EQ(redis.Command({"EXISTS", "apikey-tok-load"}), "1");

  seen[0]->Health->StoreCounterVal("BlockedRequest", "-1");
  health::DefaultHealthChecker::WaitForSampleWrites();
  EXPECT_EQ(redis.Command({"ZCARD", "stored.BlockedRequest"}), "1");
  config::SetGlobal(config::Config{});
}

// A worker node's stores on a real Redis: its own key sessions, and those behind RPC.
struct WorkerStores {
  test_support::RedisServer redis;
  std::shared_ptr<platform::redis::Client> client = [this] {
    platform::redis::Options options;
    options.addrs = {redis.address()};
    return platform::redis::NewClient(options);
  }();
  std::shared_ptr<session::SessionManager> Manager(const std::string& prefix) {
    return std::make_shared<session::SessionManager>(
        std::make_shared<storage::RedisCluster>(client, prefix));
  }
  std::shared_ptr<middleware::NodeStores> stores = [this] {
    auto made = std::make_shared<middleware::NodeStores>();
    made->keys = Manager("apikey-");
    made->rpc_keys = Manager("rpc-apikey-");
    made->rpc_org_keys = Manager("rpc-orgkey.");
    return made;
  }();
};

// On a worker node, an API whose keys live behind RPC reads its key and organisation sessions
// through the RPC stores; the others, and every API of a node without them, the node's own.
TEST(LoadAppsWithStores, ApisOfTheRpcStorageEngineUseTheRpcKeyStores) {
  WorkerStores worker;
  auto stores = worker.stores;
  auto own = stores->keys;
  auto over_rpc = stores->rpc_keys;
  auto org_over_rpc = stores->rpc_org_keys;
  auto without = std::make_shared<middleware::NodeStores>();
  without->keys = own;
  struct Case {
    std::string engine;
    std::shared_ptr<const middleware::NodeStores> stores;
    std::shared_ptr<session::SessionManager> keys;
  } cases[] = {{"rpc", stores, over_rpc}, {"", stores, own}, {"rpc", without, own}};
  for (const auto& c : cases) {
    apidef::APIDefinition definition;
    definition.APIID = "a";
    definition.AuthProvider.StorageEngine = c.engine;
    config::SetGlobal(config::Config{});
    auto api = MakeApiContext(definition, config::Global(), c.stores, log::Get());
    EXPECT_EQ(api->stores->keys, c.keys) << c.engine;
    // Its analytics are kept as long as its organisation's data age says.
    EXPECT_EQ(api->spec->GlobalConfig->EnforceOrgDataAge, c.keys == over_rpc) << c.engine;
    if (c.keys == over_rpc) {
      EXPECT_EQ(api->stores->org_keys, org_over_rpc);
    }
  }
  config::SetGlobal(config::Config{});
}

// The data-age setting is the node's, decided before the load: an API compiled before the one
// whose keys live behind RPC takes it too, as does the node (and with it the next load).
TEST(LoadAppsWithStores, EveryApiOfALoadWithRpcKeysTakesTheOrganisationsDataAge) {
  WorkerStores worker;
  auto own = std::make_shared<apidef::APIDefinition>();
  own->APIID = "own";
  own->Proxy.ListenPath = "/a-longer-path-compiled-first/";  // longest first
  auto behind_rpc = std::make_shared<apidef::APIDefinition>();
  behind_rpc->APIID = "behind-rpc";
  behind_rpc->Proxy.ListenPath = "/rpc/";
  behind_rpc->AuthProvider.StorageEngine = "rpc";
  struct Case {
    std::string name;
    Definitions definitions;
    bool enforced;
  } cases[] = {{"own keys only", {own}, false}, {"one API behind RPC", {own, behind_rpc}, true}};
  for (const auto& c : cases) {
    config::SetGlobal(config::Config{});
    std::vector<std::string> compiled;
    std::vector<bool> enforced;
    ChainFactory make_chain = [&](const std::shared_ptr<const middleware::ApiContext>& api,
                                  const std::shared_ptr<LoadScope>&) {
      compiled.push_back(api->spec->def().APIID);
      enforced.push_back(api->spec->GlobalConfig->EnforceOrgDataAge);
      ChainParts parts;
      parts.steps = {std::make_shared<ScheduleSessionWrite>()};
      return parts;
    };
    auto templates = *middleware::ErrorTemplates::FromTexts({{"error.json", "{{.Message}}"}});
    auto world = LoadApps(c.definitions, nullptr, make_chain, templates, worker.stores);
    ASSERT_EQ(world->apis.size(), c.definitions.size()) << c.name;
    ASSERT_EQ(compiled.front(), "own") << c.name;
    for (std::size_t i = 0; i < compiled.size(); ++i) {
      EXPECT_EQ(enforced[i], c.enforced) << c.name << ": " << compiled[i];
    }
    EXPECT_EQ(config::Global()->EnforceOrgDataAge, c.enforced) << c.name;
  }
  config::SetGlobal(config::Config{});
}

TEST(ApiContext, TagHeadersAreKeptInLowerCase) {
  apidef::APIDefinition definition;
  definition.APIID = "a";
  definition.TagHeaders = {"X-Team", "x-region", "X-UPPER"};
  auto api = MakeApiContext(definition, config::Global(),
                            std::make_shared<middleware::NodeStores>(), log::Get());
  ASSERT_TRUE(api);
  EXPECT_EQ(api->spec->def().TagHeaders,
            (std::vector<std::string>{"x-team", "x-region", "x-upper"}));
}

}  // namespace
}  // namespace orv::gatewaylib::loader
