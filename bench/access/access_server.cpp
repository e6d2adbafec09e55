// Serves the dashboard's routes with the real access-control chain and one small management-API
// answer (GET /api/users/me/), for wrk to compare against the bare health check (/hello) in
// the same process. Prints the session token and the access key of a signed-in user, then
// serves until killed.
//
//   orv_bench_access <listen port> <redis port>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/global.hpp"
#include "dashboard/access/access_registration.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/web/routes.hpp"
#include "dashboard/web/user_session.hpp"
#include "platform/http/server/server.hpp"

namespace web = orv::dashboard::web;
namespace http = orv::platform::http;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <listen port> <redis port>\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int redis_port = std::atoi(argv[2]);
  orv::config::SetGlobal([&](orv::config::Config& c) {
    c.RedisHost = "127.0.0.1";
    c.RedisPort = redis_port;
    c.AdminSecret = "bench-admin-secret";
  });
  orv::dashboard::services::RedisConn.Connect();
  orv::dashboard::access::CompileMatchGroups();
  orv::dashboard::access::InitAuditLog();  // off: the benchmark measures the chain without the
                                           // audit file

  auto registry = std::make_shared<web::Registry>();
  orv::dashboard::access::RegisterAccessControl(*registry);
  registry->AddHandler<web::APIContext>("CurrentUserDetail", [](web::APIContext& ctx) {
    ctx.HandleExtendedOK("OK", ctx.Session->UserData.EmailAddress);
  });
  registry->MarkNeverBlocks("CurrentUserDetail");  // it answers from the session alone
  web::RouteEnvironment env;
  env.registry = registry;
  env.tables = orv::dashboard::route_tables::DashboardRouteTables();
  web::SetRouteEnvironment(std::move(env));
  web::GenerateRoutes();

  orv::dashboard::users::User user;
  user.Id = orv::record::ObjectId::New();
  user.EmailAddress = "bench@example.com";
  user.Active = true;
  user.AccessKey = "0123456789abcdef0123456789abcdef";
  user.Rights = {{"users", "read"}};
  auto token = orv::dashboard::access::UserSessions.CreateDashboardSession(user);
  auto key = orv::dashboard::access::UserSessions.CreateAPISession(user);
  if (!token || !key) {
    std::fprintf(stderr, "could not create the sessions\n");
    return 1;
  }

  // The session read as the dashboard's listener makes it. GET /hello?inline is answered on
  // the I/O thread, as the dashboard answers its /hello; plain /hello goes to a worker.
  http::ServerOptions options;
  options.prepare = orv::dashboard::access::SessionReadsAhead();
  options.serve_inline = [](const http::Request& request) {
    return request.path == "/hello" && request.raw_query == "inline";
  };
  auto server = http::Server::Listen("127.0.0.1", port, std::move(options), std::nullopt);
  if (!server) {
    std::fprintf(stderr, "listen: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("token %s\nkey %s\n", token->c_str(), key->c_str());
  std::fflush(stdout);
  auto served = (*server)->Serve(web::ServedRoutes());
  return served ? 0 : 1;
}
