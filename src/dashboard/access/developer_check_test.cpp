/*
 * Sends credentials checks through the mounted access-control chain and compares the status and
 * text that come back. Each test starts with a new organisation, a caller with the "portal" right
 * and one stored developer. Tests of the throttle first set limits, then use up the allowance with
 * wrong passwords and look at what the next request gets. The dashboard's sign-in handler is
 * called directly, to show that its counters are separate from the portal's.
 */
#include "dashboard/access/developer_check.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "dashboard/pages/login.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"
#include "tests/support/dashboard/developer_fixture.hpp"

namespace orv::dashboard::access {

namespace router = platform::router;
namespace http = platform::http;
using web::Context;
using web::GenerateRoutes;
using web::Registry;
using web::RouteEnvironment;
using web::SetRouteEnvironment;

namespace {

using testing::Answer;

constexpr const char* kPath = "/portal/developers/verify_credentials";

class VerifyDeveloper : public testing::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Mount();
    org_ = NewOrg();
    caller_ = Member("admin@acme.com", org_, {{"portal", "write"}});
    Developer("dev@acme.com", org_);
  }

  // The real access-control chain with this handler mounted under its route-table name.
  static void Mount() {
    auto registry = std::make_shared<Registry>();
    RegisterAccessControl(*registry);
    RegisterDeveloperCheck(*registry);
    RouteEnvironment env;
    env.registry = registry;
    env.tables = route_tables::DashboardRouteTables();
    SetRouteEnvironment(env);
    GenerateRoutes();
  }

  // A failed ASSERT here returns from this helper alone; the calling test runs on without the
  // developer.
  static void Developer(std::string email, std::string org) {
    portal::PortalDeveloper dev = portal::PortalDeveloper::New();
    dev.Email = std::move(email);
    dev.OrgId = std::move(org);
    ASSERT_TRUE(dev.SetEncryptedPassword("right-pass"));
    ASSERT_TRUE(portal::PortalDBHandler{}.Insert(dev));
  }

  // Tests pass 0 for the limit they leave out. The expiration of 120 seconds is the upper bound
  // for the wait named in the throttle's message.
  void Limit(int user_limit, int ip_limit) {
    Configure([&](config::Config& c) {
      c.Security.LoginFailureUsernameLimit = user_limit;
      c.Security.LoginFailureIPLimit = ip_limit;
      c.Security.LoginFailureExpiration = 120;
    });
    // Generates the routes again, so that later requests run on a chain built under the new
    // settings.
    Mount();
  }

  // Access key, no CSRF token: the check runs for programs as well as for the web client.
  Answer Verify(std::string body) const {
    return Api(caller_.AccessKey, "POST", kPath, std::move(body));
  }
  static std::string Body(std::string_view user, std::string_view password) {
    return record::DumpJson(record::Json{{"username", user}, {"password", password}});
  }

  // The dashboard's own sign-in form, from the address the API calls come from.
  static std::string DashboardSignIn(std::string_view user, std::string_view password) {
    http::Request request;
    http::Response response;
    router::Exchange exchange{request, response};
    request.method = "POST";
    request.path = "/login";
    request.remote_addr = "127.0.0.1:5555";
    request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    // The values go in without percent-encoding, so they must not hold "&", "+" or "%".
    request.body = "username=" + std::string(user) + "&password=" + std::string(password);
    Context ctx(exchange);
    pages::LoginHandler(ctx);
    return std::string(response.Body());
  }

  std::string org_;
  users::User caller_;
};

TEST_F(VerifyDeveloper, AnswersOkOnlyForADeveloperOfTheCallersOrganisation) {
  // This developer's password is right for its own organisation, so the 401 below comes from the
  // organisation alone.
  const std::string other = NewOrg();
  Developer("stranger@other.com", other);
  struct Case {
    std::string user, password;
    int status;
    std::string body;
  } cases[] = {
      {"dev@acme.com", "right-pass", 200, "OK\n"},
      {"DEV@Acme.COM", "right-pass", 200, "OK\n"},
      {"dev@acme.com", "wrong-pass", 401, "Unauthorized\n"},
      {"stranger@other.com", "right-pass", 401, "Unauthorized\n"},
      {"nobody@acme.com", "right-pass", 401, "Unauthorized\n"},
      {"", "", 401, "Unauthorized\n"},
  };
  for (const auto& c : cases) {
    auto a = Verify(Body(c.user, c.password));
    EXPECT_EQ(a.status, c.status) << c.user;
    EXPECT_EQ(a.body, c.body) << c.user;
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
  // Missing members count as empty, other members are ignored.
  auto a =
      Verify(R"({"username":"dev@acme.com","password":"right-pass","org_id":")" + other + R"("})");
  // The body names the other organisation in org_id, yet the caller's own developer is found: only
  // the session decides where to search.
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Verify(R"({"username":"dev@acme.com"})").status, 401);
}

TEST_F(VerifyDeveloper, InactiveDeveloperIsRefused) {
  portal::PortalDeveloper dev;
  ASSERT_TRUE(dev.GetByEmail(org_, "dev@acme.com"));
  // The password stays valid, so only this flag can turn the answer into 401.
  dev.InActive = true;
  ASSERT_TRUE(portal::PortalDBHandler{}.Update(dev));
  EXPECT_EQ(Verify(Body("dev@acme.com", "right-pass")).status, 401);
}

TEST_F(VerifyDeveloper, MalformedBodyIsRefused) {
  // The last two bodies are well-formed JSON whose members are not texts; they get 400, whereas a
  // missing member counts as empty and gets 401.
  for (std::string body :
       {"", "not json", "{\"username\":", "[1,2]", "{\"username\":5}", "{\"password\":{}}"}) {
    ExpectError(Verify(body), 400, "Request body malformed");
  }
}

TEST_F(VerifyDeveloper, TwoFailuresForOneNameHoldBackTheThirdRequest) {
  Limit(2, 0);
  EXPECT_EQ(Verify(Body("dev@acme.com", "wrong-1")).status, 401);
  EXPECT_EQ(Verify(Body("dev@acme.com", "wrong-2")).status, 401);
  // Two failures have reached the limit of 2, so even the right password is held back.
  auto held = Verify(Body("dev@acme.com", "right-pass"));
  EXPECT_EQ(held.status, 403) << held.body;
  ASSERT_TRUE(held.json.is_object()) << held.body;
  EXPECT_EQ(held.json["Status"], "Error");
  const std::string message = held.json["Message"];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      message, m,
      std::regex("You reached limit of failed login attempts\\. Retry in (\\d+) seconds")))
      << message;
  const int seconds = std::stoi(m[1]);
  EXPECT_GT(seconds, 0);
  EXPECT_LE(seconds, 120);
  // Another name is still checked.
  Developer("other@acme.com", org_);
  EXPECT_EQ(Verify(Body("other@acme.com", "right-pass")).status, 200);
}

// Traced with a limit of 2: the first failure makes the count 1, the success leaves it at 1, the
// second failure makes it 2, and the last request is refused. Had the success cleared the count,
// it would stand at 1 and the last request would get 200.
TEST_F(VerifyDeveloper, SuccessLeavesTheCountersAsTheyAre) {
  Limit(2, 0);
  EXPECT_EQ(Verify(Body("dev@acme.com", "wrong")).status, 401);
  EXPECT_EQ(Verify(Body("dev@acme.com", "right-pass")).status, 200);
  EXPECT_EQ(Verify(Body("dev@acme.com", "wrong")).status, 401);
  EXPECT_EQ(Verify(Body("dev@acme.com", "right-pass")).status, 403);
}

// The developers are counted with their organisation's portal, apart from the dashboard's
// users: failures on one side lock nobody out on the other.
TEST_F(VerifyDeveloper, FailuresHereAndOnTheDashboardAreCountedApart) {
  // Only the address is limited here, so failures under two different names add up to 2 and hold
  // back the third request.
  Limit(0, 2);
  EXPECT_EQ(Verify(Body("dev@acme.com", "wrong")).status, 401);
  EXPECT_EQ(Verify(Body("someone@acme.com", "wrong")).status, 401);
  EXPECT_EQ(Verify(Body("dev@acme.com", "right-pass")).status, 403);
  EXPECT_FALSE(
      DashboardSignIn("admin@acme.com", "any").starts_with("You IP address reached limit"));

  // Flushing drops the counters together with everything else in Redis, so the caller's access-key
  // session is created again before the next check.
  Redis({"FLUSHALL"});
  ASSERT_TRUE(UserSessions.CreateAPISession(caller_));
  Limit(2, 0);
  DashboardSignIn("dev@acme.com", "wrong");
  DashboardSignIn("dev@acme.com", "wrong");
  // Shows that the dashboard did count both failures; without this, the 200 below would not prove
  // that the two sides are counted apart.
  EXPECT_TRUE(DashboardSignIn("dev@acme.com", "wrong").starts_with("You reached limit"));
  auto passed = Verify(Body("dev@acme.com", "right-pass"));
  EXPECT_EQ(passed.status, 200) << passed.body;
}

TEST_F(VerifyDeveloper, WithoutLimitsNothingIsCounted) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Verify(Body("dev@acme.com", "wrong")).status, 401);
  EXPECT_EQ(Verify(Body("dev@acme.com", "right-pass")).status, 200);
  // The handler records a failure only when a limit is configured, so five refusals leave the
  // count at 0.
  EXPECT_EQ(UserSessions.FailedLoginAttempts(LoginScope::Portal(org_), "dev@acme.com", "127.0.0.1")
                .value()
                .user_count,
            0);
}

}  // namespace
}  // namespace orv::dashboard::access
