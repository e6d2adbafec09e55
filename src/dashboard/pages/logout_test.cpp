/*
 * Runs the sign-out handler against a real session store and page set, checking the cookie it
 * writes, the answer it gives and whether the session is gone. The suite loads the page templates
 * once, because the organisation switch renders the sign-in page from the process-wide set.
 * Sessions are created directly in the store, so no sign-in has to happen first.
 */
#include "dashboard/pages/logout.hpp"

#include <gtest/gtest.h>

#include "config/global.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "tests/support/dashboard/page_fixture.hpp"
#include "tests/support/dashboard/redis_config_fixture.hpp"

namespace orv::dashboard::pages {

namespace router = platform::router;
namespace http = platform::http;
using access::UserSessions;
using web::Context;

namespace {

class Logout : public services::testing::RedisConfigTest {
 protected:
  // Hides the base's static set-up, so it has to call that itself before loading the pages.
  static void SetUpTestSuite() {
    RedisConfigTest::SetUpTestSuite();
    auto pages = LoadPageTemplates(false, "");
    ASSERT_TRUE(pages);
    SetPageTemplates(std::move(*pages));
  }

  // Runs before each test. The empty change passed to Configure asks for no settings; a test that
  // needs one calls Configure again.
  void SetUp() override {
    FlushRedis();
    Configure([](config::Config&) {});
  }
};

using testing::Exchange;

// The context lives only for this call; the tests read the response from the exchange afterwards.
void SignOut(Exchange& ex) {
  Context ctx(ex.exchange);
  LogoutHandler(ctx);
}

TEST_F(Logout, LogoutWithoutCookieStillClearsItAndGoesHome) {
  Exchange ex;
  ex.request.method = "GET";
  ex.request.path = "/logout";
  SignOut(ex);
  EXPECT_EQ(ex.response.Status(), 302);
  EXPECT_EQ(ex.response.SentHeaders().Get("Location"), "/");
  auto cookie = std::string(ex.response.SentHeaders().Get("Set-Cookie"));
  EXPECT_TRUE(cookie.starts_with("authorisation=;")) << cookie;
  EXPECT_NE(cookie.find("Expires=Thu, 01 Jan 1970 00:00:00 GMT"), std::string::npos) << cookie;
  // The handler sets a max age of -1, which is written out as Max-Age=0 and tells the browser to
  // drop the cookie at once.
  EXPECT_NE(cookie.find("Max-Age=0"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
}

TEST_F(Logout, LogoutEndsTheSessionAndOffersTheOrganisationSwitch) {
  Configure([](config::Config& c) { c.EnableMultiOrgUsers = true; });
  users::User user;
  user.EmailAddress = "ann@example.com";
  user.Id = record::ObjectId::New();
  auto token = UserSessions.CreateDashboardSession(user);
  ASSERT_TRUE(token) << token.error().message;
  // Shows that the session exists first; otherwise the check after sign-out would pass even if
  // nothing had been deleted.
  ASSERT_TRUE(UserSessions.GetSession(*token));

  Exchange plain;
  plain.request.method = "GET";
  plain.request.path = "/logout";
  plain.request.headers.Set("Cookie", "authorisation=" + *token);
  SignOut(plain);
  EXPECT_EQ(plain.response.Status(), 302);
  // Multi-organisation users are enabled here, yet without a switchorg value the sign-out is a
  // plain one.
  EXPECT_EQ(plain.response.SentHeaders().Get("Location"), "/?logout=true");
  EXPECT_FALSE(UserSessions.GetSession(*token));

  // The first session was ended above, so the switch needs one of its own.
  token = UserSessions.CreateDashboardSession(user);
  ASSERT_TRUE(token);
  Exchange switching;
  switching.request.method = "GET";
  switching.request.path = "/logout";
  // %3A is the colon and %40 the at sign; the handler splits the decoded value into the id and
  // "Sales".
  switching.request.raw_query =
      "switchorg=5f0000000000000000000002%3ASales&username=ann%40example.com&csrf_token=tok";
  switching.request.headers.Set("Cookie", "authorisation=" + *token);
  SignOut(switching);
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
  // This token matches no session, and the user is still sent to the signed-out page.
  odd.request.headers.Set("Cookie", "authorisation=gone");
  SignOut(odd);
  EXPECT_EQ(odd.response.Status(), 302);
  EXPECT_EQ(odd.response.SentHeaders().Get("Location"), "/?logout=true");
}

}  // namespace
}  // namespace orv::dashboard::pages
