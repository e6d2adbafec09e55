/*
 * Lets a test send requests through the dashboard's routes without a socket. SetUp configures the
 * server and builds the routes; Call then runs the served routes on a request and copies the
 * response into an Answer, and Api does so with a token. The helpers that make users, groups and
 * organisations store the records a request depends on and return the record, id or token the test
 * passes on. The route environment is shared by the whole process, so a later BuildRoutes changes
 * what Call reaches.
 */
#pragma once
// Requests through the dashboard's real route build with the access-control steps registered,
// on a real Redis and the embedded store. Management routes answer with their handler's name
// as message and the request's masked CSRF token (empty when no check ran) as "Meta".
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dashboard/access/access_registration.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/users/user_group.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/csrf/csrf.hpp"
#include "tests/support/dashboard/served_request.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::access::testing {

namespace http = platform::http;
using web::APIContext;
using web::ApiError;
using web::GenerateRoutes;
using web::Registry;
using web::RouteEnvironment;
using web::ServedRoutes;
using web::SetRouteEnvironment;

struct Answer {
  int status = 0;
  std::string body;
  record::Json json;  // null when the body is no JSON
  http::Headers headers;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class ChainTest : public users::testing::RedisStoreTest {
 protected:
  void SetUp() override {
    RedisStoreTest::SetUp();
    // The secret is set before BuildRoutes, which takes the configuration as it stands. A test
    // that changes the configuration afterwards calls BuildRoutes again to have the routes follow
    // it.
    ConfigureWithRedis([](config::Config& c) { c.AdminSecret = "chain-admin-secret"; });
    services::NonceConn.Connect();
    BuildRoutes();
  }

  // Mounts the routes with the configuration of this moment; `register_more` adds the handlers
  // of the folder under test.
  static void BuildRoutes(const std::function<void(Registry&)>& register_more = {}) {
    auto registry = std::make_shared<Registry>();
    RegisterAccessControl(*registry);
    if (register_more) register_more(*registry);
    for (const char* name : {"GetAPIList", "AddAPI", "GetAPIDetail", "LanguageLoader",
                             "SetOrgCNAME", "RevokeDeveloperKey", "ChangePortalDeveloperKeyPolicy",
                             "UpdateUserPassword", "CreateUserGroup"}) {
      // The name is captured by value: it points to a string literal, which outlives the loop and
      // the registry.
      registry->AddHandler<APIContext>(name, [name](APIContext& ctx) {
        ctx.HandleExtendedOK(name, platform::csrf::Token(ctx.Request()));
      });
    }
    RouteEnvironment env;
    env.registry = registry;
    env.tables = route_tables::DashboardRouteTables();
    SetRouteEnvironment(env);
    GenerateRoutes();
  }

  static Answer Call(std::string method, std::string target, std::string body = "",
                     const HeaderList& headers = {}) {
    http::Request req =
        web::testing::ServedRequest(std::move(method), target, std::move(body), headers);
    http::Response res;
    ServedRoutes()(req, res);
    Answer a;
    // A response that nothing was written to counts as 200, so a test that must tell the two apart
    // checks the body as well.
    a.status = res.Written() ? res.Status() : 200;
    a.body = res.Body();
    a.headers = res.SentHeaders();
    // A body that does not parse leaves json at its initial null and records no test failure.
    if (auto parsed = record::ParseJson(a.body)) a.json = std::move(*parsed);
    return a;
  }
  static Answer Api(const std::string& token, std::string method, std::string path,
                    std::string body = "", HeaderList headers = {}) {
    // The list is taken by value so that the token can be added to it; a path of "/x" is then
    // requested as "/api/x".
    headers.emplace_back("Authorization", token);
    return Call(std::move(method), "/api" + path, std::move(body), headers);
  }

  // A stored user with an API session under its access key.
  static users::User Member(const std::string& email, const std::string& org,
                            config::UserPermissionObject rights, std::string group = "") {
    users::User u;
    u.EmailAddress = email;
    u.OrgID = org;
    u.Active = true;
    u.Rights = std::move(rights);
    u.GroupID = std::move(group);
    // The helper returns a value, so it can use only EXPECT: a failed step is recorded and the
    // user is still returned.
    EXPECT_TRUE(u.Add());
    EXPECT_TRUE(UserSessions.CreateAPISession(u));
    return u;
  }
  static std::string DashboardToken(const users::User& u) {
    auto token = UserSessions.CreateDashboardSession(u);
    EXPECT_TRUE(token);
    // A session that could not be made gives a recorded failure and an empty token.
    return token.value_or("");
  }
  static std::string NewOrg(bool sso_enabled = true) {
    users::OrganisationDocument org;
    org.OwnerName = "Org";
    org.SSOEnabled = sso_enabled;
    auto id = org.Add();
    EXPECT_TRUE(id);
    return id.value_or("");
  }
  static std::string NewGroup(const std::string& org, config::UserPermissionObject rights,
                              bool active = true) {
    users::UserGroup g;
    // The id is chosen here, before the group is stored, because the return value is read from g
    // and not from the result of Add.
    g.Id = record::ObjectId::New();
    g.Name = "group";
    g.OrgID = org;
    g.Active = active;
    g.Rights = std::move(rights);
    EXPECT_TRUE(g.Add());
    return g.Id.Hex();
  }

  static std::string Redis(const std::vector<std::string>& args) { return redis_->Command(args); }
  static std::string RedisCli(const std::vector<std::string>& args) { return redis_->Cli(args); }

  static void ExpectError(const Answer& a, int status, std::string_view message) {
    EXPECT_EQ(a.status, status) << a.body;
    // The whole body is compared as text, so an extra field or another field order fails too.
    EXPECT_EQ(a.body, record::ToJson(ApiError{"Error", std::string(message), nullptr}));
  }

 private:
};

}  // namespace orv::dashboard::access::testing
