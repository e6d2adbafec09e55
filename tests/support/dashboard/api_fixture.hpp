#pragma once
// Requests through the dashboard's real route build (admin and management chains, audit
// wrapper) to the handlers of this folder, on a real Redis and the embedded store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dashboard/access/access_registration.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/web/routes.hpp"
#include "tests/support/dashboard/served_request.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::users::testing {

namespace http = platform::http;
namespace router = platform::router;

inline constexpr std::string_view kAdminSecret = "test-admin-secret";
inline constexpr std::string_view kSessionPrefix = "orv-admin-api-";

struct Answer {
  int status = 0;
  std::string body;
  record::Json json;  // the body parsed, null when it is no JSON
  std::string content_type;
};

class ApiTest : public RedisStoreTest {
 protected:
  void SetUp() override {
    RedisStoreTest::SetUp();
    ConfigureWithRedis([&](config::Config& c) {
      c.AdminSecret = std::string(kAdminSecret);
      c.HomeDir = ORV_HOME_DIR;  // the shipped home
    });
    BuildRoutes();
  }

  // Mounts the routes with the configuration of this moment.
  static void BuildRoutes() {
    auto registry = std::make_shared<web::Registry>();
    access::RegisterAccessControl(*registry);
    api::RegisterHandlers(*registry);
    if (!registry->FindMiddleware("APIAuthorisationRequired")) {
      // Until the server's own authentication step is registered: the session of the token
      // and the permission table.
      registry->AddMiddleware(
          "APIAuthorisationRequired",
          web::Use<web::APIContext>([](web::APIContext& ctx, const router::Next& next) {
            auto session = access::UserSessions.GetSession(access::GetAuthToken(ctx.Request()));
            if (!session) return ctx.HandleError("Not authorised", 401);
            const User& user = session->UserData;
            auto rights = user.Permissions();
            if (!rights ||
                !access::IsPermitted(access::ServedRouteOf(ctx.Exchange()), *rights, user.Id.Hex())) {
              return ctx.HandleError("Insufficient privileges", 403);
            }
            ctx.Session = std::make_shared<web::UserSession>(std::move(*session));
            next();
          }));
    }
    web::RouteEnvironment env;
    env.registry = registry;
    env.tables = orv::dashboard::route_tables::DashboardRouteTables();
    web::SetRouteEnvironment(env);
    web::GenerateRoutes();
  }

  static Answer Call(std::string method, std::string target, std::string body,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
    http::Request req =
        web::testing::ServedRequest(std::move(method), target, std::move(body), headers);
    http::Response res;
    web::ServedRoutes()(req, res);
    Answer a;
    a.status = res.Written() ? res.Status() : 200;
    a.body = res.Body();
    a.content_type = std::string(res.SentHeaders().Get("Content-Type"));
    auto parsed = record::ParseJson(a.body);
    if (parsed) a.json = std::move(*parsed);
    return a;
  }
  // The admin API with the admin secret.
  static Answer Admin(std::string method, std::string path, std::string body = "") {
    return Call(std::move(method), "/admin" + path, std::move(body),
                {{"admin-auth", std::string(kAdminSecret)}});
  }
  // The management API with a token (an access key needs no CSRF token).
  static Answer Api(const std::string& token, std::string method, std::string path,
                    std::string body = "") {
    return Call(std::move(method), "/api" + path, std::move(body), {{"Authorization", token}});
  }

  // Calls a management handler directly, as the signed-in `caller` (for steps the route
  // chain would refuse on other grounds, such as a browser session without CSRF token).
  static Answer Direct(void (*handler)(web::APIContext&), const User& caller,
                       std::vector<http::PathParam> params, std::string body = "",
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    http::Request req;
    req.params = std::move(params);
    req.body = std::move(body);
    for (const auto& [name, value] : headers) req.headers.Add(name, value);
    http::Response res;
    router::Exchange ex{req, res};
    web::APIContext ctx(ex);
    ctx.Session = std::make_shared<web::UserSession>(web::UserSession{caller});
    handler(ctx);
    Answer a;
    a.status = res.Written() ? res.Status() : 200;
    a.body = res.Body();
    auto parsed = record::ParseJson(a.body);
    if (parsed) a.json = std::move(*parsed);
    return a;
  }

  // A stored user with an API session under its access key, as the admin API makes them.
  static User Member(const std::string& email, const std::string& org,
                     UserPermissionObject rights) {
    User u;
    u.FirstName = "First";
    u.LastName = "Last";
    u.EmailAddress = email;
    u.OrgID = org;
    u.Active = true;
    u.Rights = std::move(rights);
    EXPECT_TRUE(u.Add());
    EXPECT_TRUE(access::UserSessions.CreateAPISession(u));
    return u;
  }
  static User Reload(const User& u) {
    User back;
    EXPECT_TRUE(back.GetById(u.Id.Hex()));
    return back;
  }

  static std::string Redis(const std::vector<std::string>& args) { return redis_->Command(args); }
  static bool SessionExists(std::string_view token) {
    return Redis({"EXISTS", std::string(kSessionPrefix) + std::string(token)}) == "1";
  }
  static void StopRedis() { redis_->Stop(); }
  static void StartRedis() { redis_->Start(); }

  static void ExpectError(const Answer& a, int status, std::string_view message) {
    EXPECT_EQ(a.status, status) << a.body;
    EXPECT_EQ(a.json.value("Status", ""), "Error") << a.body;
    EXPECT_EQ(a.json.value("Message", ""), message) << a.body;
  }
  static void ExpectOK(const Answer& a, std::string_view message) {
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json.value("Status", ""), "OK") << a.body;
    EXPECT_EQ(a.json.value("Message", ""), message) << a.body;
  }

 private:
};

}  // namespace orv::dashboard::users::testing
