// Serves the node API (the routes gateway nodes register and poll on) over the embedded store
// with `count` active API definitions spread over ten organisations and `policies` active
// policies, for wrk to measure against nginx serving the same bytes. Prints "ready" and then
// serves until killed; the nodes register themselves through GET /register/node.
//
//   orv_bench_nodeapi <listen port> <redis port> <store directory> <count> <policies> <secret>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/record/sample_definitions.hpp"
#include "config/global.hpp"
#include "dashboard/access/access_registration.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/gatewaylink/api/handlers.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/http/server/server.hpp"

namespace dash = orv::dashboard;
namespace web = orv::dashboard::web;
namespace http = orv::platform::http;

namespace {

constexpr int kOrganisations = 10;

// Wraps every ten, so definitions and policies share the same organisations: 0 ends in "00", 9 in
// "09" and 13 in "03" again. Two more digits bring the id to 24 hex characters.
std::string OrgID(int i) { return fmt::format("5e9d9544a1dcd60001d0ed{:02x}", i % kOrganisations); }

// Stores the definitions one at a time and stops at the first that cannot be parsed or inserted,
// leaving the earlier ones in the store.
bool StoreDefinitions(int count) {
  int i = 0;
  for (const auto& text : orv::bench::SampleDefinitionTexts(count)) {
    dash::apis::ApiDefinition api;
    if (!orv::record::FromJson(text, api.APIDefinition)) return false;
    // Set after parsing, so these values replace whatever the sample text carried.
    api.APIDefinition.Active = true;
    api.APIDefinition.OrgID = OrgID(i);
    api.SortBy = i % 17;
    ++i;
    if (auto stored = api.InsertWithID(); !stored) {
      std::fprintf(stderr, "insert: %s\n", stored.error().message.c_str());
      return false;
    }
  }
  return true;
}

// Each policy gives access to three of the stored APIs.
bool StorePolicies(int policies, int count) {
  // Access rights are drawn from at most 64 texts, however many definitions are stored.
  const auto texts = orv::bench::SampleDefinitionTexts(std::min(count, 64));
  for (int i = 0; i < policies; ++i) {
    dash::keys::Policy policy;
    policy.Name = fmt::format("Plan {}", i);
    policy.OrgID = OrgID(i);
    policy.Active = true;
    policy.Rate = 100;
    policy.Per = 60;
    policy.QuotaMax = 10000;
    policy.QuotaRenewalRate = 3600;
    policy.Tags = {"bench"};
    policy.AccessRights = orv::record::NullableMap<dash::keys::AccessDefinition>::Empty();
    // The check for an empty list also keeps the modulo below from dividing by zero when count is
    // 0.
    for (int r = 0; r < 3 && !texts.empty(); ++r) {
      orv::gatewaylib::apidef::APIDefinition def;
      // Takes three neighbouring texts and wraps at the end: with 64 texts, policy 63 uses 63, 0
      // and 1. With fewer than three texts the same APIs come round again and overwrite their own
      // entries, so the policy has fewer rights.
      if (!orv::record::FromJson(texts[(i + r) % texts.size()], def)) return false;
      dash::keys::AccessDefinition right;
      right.APIID = def.APIID;
      right.APIName = def.Name;
      right.Versions = {"Default"};
      right.AllowedURLs = {{.URL = "/orders/{id}", .Methods = {"GET", "POST"}}};
      // The key is read from def, since right is moved from in this statement.
      policy.AccessRights[def.APIID] = std::move(right);
    }
    if (auto stored = dash::portal::PortalDBHandler{}.Insert(policy); !stored) {
      std::fprintf(stderr, "policy: %s\n", stored.error().message.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Six arguments and the program name. The order is fixed, and atoi turns text that is not a
  // number into 0.
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: %s <listen port> <redis port> <store dir> <count> <policies> <secret>\n",
                 argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int redis_port = std::atoi(argv[2]);
  const std::string store = std::string("embedded:") + argv[3];
  const int count = std::atoi(argv[4]);
  const int policies = std::atoi(argv[5]);
  // Filled in before anything connects, because the store location and Redis port come from the
  // command line.
  orv::config::SetGlobal([&](orv::config::Config& c) {
    c.RedisHost = "127.0.0.1";
    c.RedisPort = redis_port;
    c.MongoURL = store;
    c.NodeSecret = argv[6];
  });
  if (auto st = dash::services::Store().ConnectWithDefaultDatabase(); !st) {
    std::fprintf(stderr, "store: %s\n", st.error().message.c_str());
    return 1;
  }
  dash::services::RedisConn.Connect();
  dash::services::NodeNonceConn.Connect();
  dash::services::NodeIDConn.Connect();

  // Access control and the node handlers register in one registry, which is then handed to the
  // route environment. GenerateRoutes comes last, once both registrations and the environment are
  // in place.
  auto registry = std::make_shared<web::Registry>();
  dash::access::RegisterAccessControl(*registry);
  dash::gatewaylink::api::RegisterHandlers(*registry);
  web::RouteEnvironment env;
  env.registry = registry;
  env.tables = dash::route_tables::DashboardRouteTables();
  web::SetRouteEnvironment(std::move(env));
  web::GenerateRoutes();

  // All data is stored before the port is opened, so no request can meet a half-filled store.
  if (!StoreDefinitions(count) || !StorePolicies(policies, count)) return 1;

  // Bound to loopback, so the load generator has to run on the same machine.
  auto server = http::Server::Listen("127.0.0.1", port, {}, std::nullopt);
  if (!server) {
    std::fprintf(stderr, "listen: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("ready\n");
  // Output to a pipe is buffered in full, and Serve holds the thread from here on. Without the
  // flush a waiting script would not see "ready".
  std::fflush(stdout);
  auto served = (*server)->Serve(web::ServedRoutes());
  return served ? 0 : 1;
}
