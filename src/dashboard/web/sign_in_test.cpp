/*
 * Checks the failed sign-in limits and the logout handler against one Redis server that the
 * fixture creates for the suite. Each test begins with an emptied database and a default
 * configuration pointing at that server; Configure then applies further settings and reconnects.
 * The throttle test records failures through UserSessions and reads the verdict from
 * checkLoginFailureLimit. The logout tests fill in a request by hand, run the handler through
 * Logout and inspect the response and, where a session was created, whether it is gone.
 */
#include "dashboard/web/sign_in.hpp"

#include <gtest/gtest.h>

#include "config/global.hpp"
#include "dashboard/startup/redis_connection.hpp"
#include "dashboard/web/page_templates.hpp"
#include "dashboard/web/sessions.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::web {
namespace {

class SignIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    redis_ = new test_support::RedisServer();
    auto pages = LoadPageTemplates(false, "");
    ASSERT_TRUE(pages);
    SetPageTemplates(std::move(*pages));
  }
  static void TearDownTestSuite() {
    delete redis_;
    redis_ = nullptr;
  }

  void SetUp() override {
    redis_->Command({"FLUSHALL"});
    Configure([](config::Config&) {});
  }

  // Starts from a fresh Config on each call, so settings of an earlier call do not survive and one
  // edit has to hold all that a test needs. Connect comes last because the server's host and port
  // are set just before it.
  void Configure(const std::function<void(config::Config&)>& edit) {
    int port = redis_->port();
    config::SetGlobal([&](config::Config& c) {
      c = config::Config();
      c.RedisHost = "127.0.0.1";
      c.RedisPort = port;
      edit(c);
    });
    startup::RedisConn.Connect();
  }

  static test_support::RedisServer* redis_;
};
test_support::RedisServer* SignIn::redis_ = nullptr;

TEST_F(SignIn, ThrottleRefusesAtTheLimitsAddressFirst) {
  struct Case {
    int user_limit;
    int ip_limit;
    int failures;
    std::string want;  // prefix of the refusal; empty: no refusal
  } cases[] = {
      {0, 0, 5, ""},
      {0, 3, 2, ""},
      {0, 3, 3, "You IP address reached limit of failed login attempts. Retry in "},
      {2, 0, 2, "You reached limit of failed login attempts. Retry in "},
      {2, 2, 2, "You IP address reached limit of failed login attempts. Retry in "},
  };
  for (const auto& c : cases) {
    // All rows use the same user name and address, so without this flush the failures of one row
    // would add to the next.
    redis_->Command({"FLUSHALL"});
    Configure([&](config::Config& conf) {
      conf.Security.LoginFailureUsernameLimit = c.user_limit;
      conf.Security.LoginFailureIPLimit = c.ip_limit;
      conf.Security.LoginFailureExpiration = 120;
    });
    EXPECT_EQ(isLoginFailureLimited(), c.user_limit > 0 || c.ip_limit > 0);
    for (int i = 0; i < c.failures; ++i) {
      // One call counts against both the user name and the address: the same loop reaches the
      // address limit in row 0/3 and the user limit in row 2/0.
      ASSERT_TRUE(UserSessions.TrackFailedLoginAttempt("ann@example.com", "10.0.0.1", 120));
    }
    auto st = checkLoginFailureLimit("ann@example.com", "10.0.0.1");
    std::string what = std::to_string(c.user_limit) + "/" + std::to_string(c.ip_limit);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << what << ": " << st.error().message;
      continue;
    }
    ASSERT_FALSE(st) << what;
    ASSERT_TRUE(st.error().message.starts_with(c.want)) << st.error().message;
    // The number is the counter's remaining lifetime.
    int seconds = std::stoi(st.error().message.substr(c.want.size()));
    // The counter was given 120 seconds just before, so more cannot remain; the lower bound leaves
    // almost 20 seconds for a slow run.
    EXPECT_GT(seconds, 100) << st.error().message;
    EXPECT_LE(seconds, 120) << st.error().message;
    EXPECT_TRUE(st.error().message.ends_with(" seconds"));
    // Another user from another address is not held back.
    EXPECT_TRUE(checkLoginFailureLimit("bob@example.com", "10.0.0.2")) << what;
  }
}

struct Exchange {
  http::Request request;
  http::Response response;
  // Declared last because members are initialised in declaration order and this one is built from
  // the two above.
  router::Exchange exchange{request, response};
};

void Logout(Exchange& ex) {
  Context ctx(ex.exchange);
  LogoutHandler(ctx);
}

TEST_F(SignIn, LogoutWithoutCookieStillClearsItAndGoesHome) {
  Exchange ex;
  ex.request.method = "GET";
  ex.request.path = "/logout";
  Logout(ex);
  EXPECT_EQ(ex.response.Status(), 302);
  // Without a cookie the target is plain "/"; a request that carries one goes to "/?logout=true",
  // as the next test shows.
  EXPECT_EQ(ex.response.SentHeaders().Get("Location"), "/");
  auto cookie = std::string(ex.response.SentHeaders().Get("Set-Cookie"));
  EXPECT_TRUE(cookie.starts_with("authorisation=;")) << cookie;
  EXPECT_NE(cookie.find("Expires=Thu, 01 Jan 1970 00:00:00 GMT"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Max-Age=0"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
}

TEST_F(SignIn, LogoutEndsTheSessionAndOffersTheOrganisationSwitch) {
  Configure([](config::Config& c) { c.EnableMultiOrgUsers = true; });
  users::User user;
  user.EmailAddress = "ann@example.com";
  user.Id = record::ObjectId::New();
  auto token = UserSessions.CreateDashboardSession(user);
  ASSERT_TRUE(token) << token.error().message;
  // Proves that the session exists first, so the failing lookup after the logout means the handler
  // ended it.
  ASSERT_TRUE(UserSessions.GetSession(*token));

  Exchange plain;
  plain.request.method = "GET";
  plain.request.path = "/logout";
  plain.request.headers.Set("Cookie", "authorisation=" + *token);
  Logout(plain);
  EXPECT_EQ(plain.response.Status(), 302);
  EXPECT_EQ(plain.response.SentHeaders().Get("Location"), "/?logout=true");
  EXPECT_FALSE(UserSessions.GetSession(*token));

  token = UserSessions.CreateDashboardSession(user);
  ASSERT_TRUE(token);
  Exchange switching;
  switching.request.method = "GET";
  switching.request.path = "/logout";
  // Decoded, switchorg is an organisation id, a colon and a name:
  // "5f0000000000000000000002:Sales". The page has to show the name and carry the id, the user
  // name and csrf_token in its form.
  switching.request.raw_query =
      "switchorg=5f0000000000000000000002%3ASales&username=ann%40example.com&csrf_token=tok";
  switching.request.headers.Set("Cookie", "authorisation=" + *token);
  Logout(switching);
  EXPECT_EQ(switching.response.Status(), 200);
  const auto& page = switching.response.Body();
  EXPECT_NE(page.find("You are logging into Sales"), std::string::npos) << page;
  EXPECT_NE(page.find(R"(name="orgid" value="5f0000000000000000000002")"), std::string::npos);
  EXPECT_NE(page.find(R"(value="ann@example.com" readonly)"), std::string::npos);
  EXPECT_NE(page.find(R"(name="csrf_token" value="tok")"), std::string::npos);
  EXPECT_FALSE(UserSessions.GetSession(*token));

  // Without a colon there is nothing to switch to.
  Exchange odd;
  odd.request.method = "GET";
  odd.request.path = "/logout";
  odd.request.raw_query = "switchorg=Sales";
  odd.request.headers.Set("Cookie", "authorisation=gone");
  Logout(odd);
  EXPECT_EQ(odd.response.Status(), 302);
  EXPECT_EQ(odd.response.SentHeaders().Get("Location"), "/?logout=true");
}

}  // namespace
}  // namespace orv::dashboard::web
