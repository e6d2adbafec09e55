// Serves the dashboard's routes with the real access-control chain and the API-definition
// handlers over the embedded store, with `count` realistic definitions in one organisation,
// for wrk and curl to measure against the bare health check (/hello) in the same process.
// Prints the user's access key and the object id of one stored definition, then serves until
// killed.
//
//   orv_bench_apis <listen port> <redis port> <store directory> <count>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/record/sample_definitions.hpp"
#include "config/global.hpp"
#include "dashboard/access/access_registration.hpp"
#include "dashboard/access/api_auth.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/apis/api_indexes.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/http/server/server.hpp"

namespace dash = orv::dashboard;
namespace web = orv::dashboard::web;
namespace http = orv::platform::http;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <listen port> <redis port> <store dir> <count>\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int redis_port = std::atoi(argv[2]);
  const std::string store = std::string("embedded:") + argv[3];
  const int count = std::atoi(argv[4]);
  orv::config::SetGlobal([&](orv::config::Config& c) {
    c.RedisHost = "127.0.0.1";
    c.RedisPort = redis_port;
    c.MongoURL = store;
    c.PageSize = 10;
    c.AdminSecret = "bench-admin-secret";
    // ENABLE_OWNERSHIP=1: the owner lists decide (the definitions have none: every user may).
    const char* ownership = std::getenv("ENABLE_OWNERSHIP");
    c.EnableOwnership = ownership && *ownership == '1';
  });
  if (auto st = dash::services::Store().ConnectWithDefaultDatabase(); !st) {
    std::fprintf(stderr, "store: %s\n", st.error().message.c_str());
    return 1;
  }
  // NO_API_INDEXES=1 leaves the indexes made at start out, to measure what they change.
  const char* no_indexes = std::getenv("NO_API_INDEXES");
  if (auto db = dash::services::Store().DB(); db && !(no_indexes && *no_indexes == '1')) {
    (void)dash::apis::EnsureApiIndexes(*db);
  }
  dash::services::RedisConn.Connect();
  dash::access::CompileMatchGroups();
  // The API owner check, as the server installs it at start.
  dash::access::SetOwnershipChecks(
      {.api = dash::apis::CheckApiOwnerByID, .policy = {}, .developer = {}});
  dash::access::InitAuditLog();  // off: the benchmark measures the handlers without the file

  auto registry = std::make_shared<web::Registry>();
  dash::access::RegisterAccessControl(*registry);
  dash::apis::api::RegisterHandlers(*registry);
  web::RouteEnvironment env;
  env.registry = registry;
  env.tables = orv::dashboard::route_tables::DashboardRouteTables();
  web::SetRouteEnvironment(std::move(env));
  web::GenerateRoutes();

  dash::users::OrganisationDocument org;
  org.OwnerName = "Bench";
  org.OwnerSlug = "bench";
  auto org_id = org.Add();
  if (!org_id) {
    std::fprintf(stderr, "organisation: %s\n", org_id.error().message.c_str());
    return 1;
  }
  std::string one;
  for (const auto& text : orv::bench::SampleDefinitionTexts(count)) {
    dash::apis::ApiDefinition api;
    if (!orv::record::FromJson(text, api.APIDefinition)) return 1;
    api.APIDefinition.OrgID = *org_id;
    auto stored = api.InsertWithID();
    if (!stored) {
      std::fprintf(stderr, "insert: %s\n", stored.error().message.c_str());
      return 1;
    }
    if (one.empty()) one = *stored;
  }

  dash::users::User user;
  user.Id = orv::record::ObjectId::New();
  user.EmailAddress = "bench@example.com";
  user.OrgID = *org_id;
  user.Active = true;
  user.AccessKey = "0123456789abcdef0123456789abcdef";
  user.Rights = {{"apis", "write"}};
  auto key = dash::access::UserSessions.CreateAPISession(user);
  if (!key) {
    std::fprintf(stderr, "could not create the session\n");
    return 1;
  }

  // Served as the dashboard's listener serves: the session read ahead on the I/O threads, and
  // the health check answered there.
  http::ServerOptions options;
  options.prepare = dash::access::SessionReadsAhead();
  options.serve_inline = [](const http::Request& request) {
    return request.method == "GET" && request.path == "/hello";
  };
  auto server = http::Server::Listen("127.0.0.1", port, std::move(options), std::nullopt);
  if (!server) {
    std::fprintf(stderr, "listen: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("api %s\nkey %s\n", one.c_str(), key->c_str());
  std::fflush(stdout);
  auto served = (*server)->Serve(web::ServedRoutes());
  return served ? 0 : 1;
}
