/*
 * Requests the index page through the shared page fixture and checks status, redirect target and
 * body. Tests put the outside state in place, which is configuration through Set, stored
 * organisations and users, and where needed a session cookie from SignIn, and then fetch the page
 * with Get. Values meant for the web client are read back with ScriptVar, visible texts and links
 * with Has. With an empty store the sign-in page gives way to the /bootstrap redirect, so tests
 * that want that page create an organisation first.
 */
#include "dashboard/pages/index_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "dashboard/access/sessions.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/web/urls.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/dashboard/page_fixture.hpp"

namespace orv::dashboard::pages {

using access::UserSessions;
using record::Json;

namespace {

using testing::Page;

using testing::ScriptVar;

class IndexRoute : public testing::PageTest {
 protected:
  static Page Get(std::string target, std::string cookie = {}) {
    return Serve(ShowIndex, "GET", std::move(target), {}, std::move(cookie));
  }
  // Puts the session straight into the store instead of posting the sign-in form, and returns the
  // text of the Cookie header. If that fails, the test is marked failed and the empty result makes
  // the following request one without a session.
  static std::string SignIn(const users::User& user) {
    auto token = UserSessions.CreateDashboardSession(user);
    EXPECT_TRUE(token) << token.error().message;
    return token ? "authorisation=" + *token : "";
  }
};

TEST_F(IndexRoute, EmptyStoreSendsEveryoneWithoutSessionToBootstrap) {
  auto page = Get("/");
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, "/bootstrap");
  // A session is enough to see the shell page even before any organisation exists.
  auto user = NewUser("root@example.com", "", "pw-123456", {{"IsAdmin", "admin"}});
  auto shell = Get("/", SignIn(user));
  EXPECT_EQ(shell.status, 200);
  EXPECT_EQ(ScriptVar(shell.body, "UserID"), user.Id.Hex());
}

TEST_F(IndexRoute, LoginPageFlagsComeFromTheQueryKeys) {
  NewOrg("Acme");
  struct Case {
    std::string target;
    std::vector<std::string> shown;
  };
  const std::string fail = "Credentials are incorrect, please try again";
  const std::string expired = "Password Expired. Please reset or contact administrator.";
  const std::string changed = "Your password has been changed. Please login.";
  // The presence of a key decides, not its value: "fail" without a value and "fail=0" both show
  // the failure text, and "expired=x" shows the expiry text. Keys add up, so the last row shows
  // two texts, while "logout" adds none of the three.
  const std::vector<Case> cases = {
      {"/", {}},
      {"/?fail=true", {fail}},
      {"/?fail", {fail}},
      {"/?logout=true", {}},
      {"/?expired=x", {expired}},
      {"/?success=1&fail=0", {fail, changed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto page = Get(c.target);
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(Has(page.body, "Please Sign In"));
    EXPECT_TRUE(Has(page.body, R"(name="username")"));
    for (const auto& text : {fail, expired, changed}) {
      bool want = std::find(c.shown.begin(), c.shown.end(), text) != c.shown.end();
      EXPECT_EQ(Has(page.body, text), want) << text;
    }
  }
}

TEST_F(IndexRoute, PasswordRecoveryLinkNeedsNotificationsAndADashboardHostname) {
  NewOrg("Acme");
  // Each row holds notifications enabled, dashboard hostname, link expected. Only the last row,
  // with both given, expects the link.
  const std::vector<std::tuple<bool, std::string, bool>> cases = {
      {false, "", false},
      {true, "", false},
      {false, "dash.example.com", false},
      {true, "dash.example.com", true}};
  for (const auto& [enabled, hostname, shown] : cases) {
    SCOPED_TRACE(hostname + (enabled ? " enabled" : " disabled"));
    Set([&](config::Config& c) {
      c.EmailBackend.EnableEmailNotifications = enabled;
      c.EmailBackend.DashboardHostname = hostname;
    });
    EXPECT_EQ(Has(Get("/").body, "Forgot password?"), shown);
  }
}

TEST_F(IndexRoute, OutsideLoginPageReplacesTheFormButNotTheBootstrapRedirect) {
  Set([](config::Config& c) { c.SSOCustomLoginURL = "https://sso.example.com/login"; });
  // The store is still empty here, so first-run setup comes before the outside page; the same
  // request goes to the outside page once Acme exists.
  EXPECT_EQ(Get("/").location, "/bootstrap");
  NewOrg("Acme");
  auto page = Get("/");
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, "https://sso.example.com/login");
}

TEST_F(IndexRoute, MaintenanceModeWinsOverASession) {
  auto user = NewUser("ann@example.com", NewOrg("Acme"), "pw-123456", {{"IsAdmin", "admin"}});
  Set([](config::Config& c) { c.MaintenanceMode = true; });
  for (const std::string& cookie : {std::string(), SignIn(user)}) {
    auto page = Get("/", cookie);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(Has(page.body, "We're tinkering with the servers")) << cookie;
  }
}

TEST_F(IndexRoute, FailingOrganisationCountIsAServerError) {
  // Without a database the organisations cannot be counted. That must not be taken for a count of
  // zero, which would answer with the /bootstrap redirect, hence the check for an empty location.
  services::Store().SetDB(nullptr);
  auto page = Get("/");
  EXPECT_EQ(page.status, 500);
  EXPECT_TRUE(page.location.empty());
}

TEST_F(IndexRoute, ShellPageCarriesTheUserOrganisationAndSettings) {
  users::OrganisationDocument org;
  // The angle brackets must come back unchanged from the script value, whatever escaping the page
  // applies.
  org.OwnerName = "Acme <Labs>";
  org.OwnerSlug = "acme";
  org.CNAME = "portal.acme.test";
  org.HybridEnabled = true;
  org.UI.Nav = {{"hide_geo", true}};
  auto org_id = org.Add();
  ASSERT_TRUE(org_id);
  // Two granted rights and one denied: "write" and "read" both become true in UserPermission
  // below, while "deny" leaves "keys" out of the map.
  auto user = NewUser("ann@example.com", *org_id, "pw-123456",
                      {{"apis", "write"}, {"keys", "deny"}, {"analytics", "read"}});
  Set([](config::Config& c) {
    c.ListenPort = 3000;
    c.OrvApi.Host = "http://gw";
    c.OrvApi.Port = "8080";
    c.HostConfig.GatewayHostname = "gw.example.com";
    c.UI.Languages = {{"English", "en"}};
    c.UI.DefaultLang = "en";
    c.HashKeys = true;
    c.NotificationsListenPort = 5000;
  });

  auto page = Get("/", SignIn(user));
  ASSERT_EQ(page.status, 200) << page.body;
  const auto& body = page.body;
  EXPECT_EQ(ScriptVar(body, "UserID"), user.Id.Hex());
  EXPECT_EQ(ScriptVar(body, "ORGID"), *org_id);
  EXPECT_EQ(ScriptVar(body, "OrgName"), "Acme <Labs>");
  EXPECT_EQ(ScriptVar(body, "OrgSlug"), "acme");
  EXPECT_EQ(ScriptVar(body, "CNAME"), "portal.acme.test");
  EXPECT_EQ(ScriptVar(body, "OrgHybridEnabled"), true);
  EXPECT_EQ(ScriptVar(body, "isBeta"), false);
  EXPECT_EQ(ScriptVar(body, "isGraphQLEnabled"), true);
  EXPECT_EQ(ScriptVar(body, "hashKeys"), true);
  EXPECT_EQ(ScriptVar(body, "ListenPort"), 3000);
  EXPECT_EQ(ScriptVar(body, "NotificationsListenPort"), 5000);
  EXPECT_EQ(ScriptVar(body, "OrvHost"), "http://gw");
  EXPECT_EQ(ScriptVar(body, "OrvPort"), "8080");
  EXPECT_EQ(ScriptVar(body, "Hostname"), "gw.example.com");
  // The slug "acme" goes in front of the gateway hostname as a subdomain, even though the
  // organisation has a CNAME.
  EXPECT_EQ(ScriptVar(body, "PortalURL"), "http://acme.gw.example.com");
  EXPECT_EQ(ScriptVar(body, "PortalBase"), "");
  EXPECT_EQ(ScriptVar(body, "DEFAULTLANG"), "en");
  EXPECT_EQ(ScriptVar(body, "UserPermission"), (Json{{"analytics", true}, {"apis", true}}));
  // Depends on the machine running the test, so the expected value comes from the same lookup,
  // with "localhost" when it finds none.
  auto ip = web::GetExternalIP();
  EXPECT_EQ(ScriptVar(body, "HostIP"), ip ? *ip : "localhost");
  auto csrf = ScriptVar(body, "CSRFToken");
  EXPECT_TRUE(csrf.is_string());
  // Both ui records travel as JSON text; the organisation's switches reach the client.
  EXPECT_EQ(
      record::ParseJsonOrThrow(ScriptVar(body, "UserUI").get<std::string>())["nav"]["hide_geo"],
      true);
  EXPECT_EQ(record::ParseJsonOrThrow(ScriptVar(body, "UI").get<std::string>())["default_lang"],
            "en");
  // The navigation follows the allowance map: APIs, no keys, usage data, no geography
  // section hidden by the system options.
  EXPECT_TRUE(Has(body, R"(href="/#/apis")"));
  EXPECT_FALSE(Has(body, R"(href="/#/keys")"));
  // The organisation's hide_geo switch reaches the client in UserUI, but the link is still part of
  // the served page.
  EXPECT_TRUE(Has(body, R"(href="/#/geo")"));
  EXPECT_TRUE(Has(body, "setLanguage(&#39;en&#39;)") || Has(body, "setLanguage('en')"));
  EXPECT_FALSE(Has(body, "switchorg"));
}

TEST_F(IndexRoute, SessionCookieIsTheFirstNonEmptyOneAndABadSessionShowsTheLoginPage) {
  auto user = NewUser("ann@example.com", NewOrg("Acme"), "pw-123456", {{"IsAdmin", "admin"}});
  const std::string good = SignIn(user);
  // The empty first cookie is skipped, the good one is used and the unknown one after it has no
  // effect.
  auto page = Get("/", "authorisation=; " + good + "; authorisation=unknown");
  EXPECT_EQ(ScriptVar(page.body, "UserID"), user.Id.Hex());
  // Here the unknown token is the first non-empty one. It is not passed over for the good one
  // behind it, so the answer is the sign-in page.
  auto unknown = Get("/", "authorisation=unknown; " + good);
  EXPECT_TRUE(Has(unknown.body, "Please Sign In"));
  EXPECT_TRUE(Has(Get("/", "authorisation=").body, "Please Sign In"));
}

TEST_F(IndexRoute, AnUnreachableSessionStoreIs503NotTheLoginPage) {
  auto user = NewUser("ann@example.com", NewOrg("Acme"), "pw-123456", {{"IsAdmin", "admin"}});
  // The session has to be created while the store still runs.
  const std::string cookie = SignIn(user);
  redis_->Kill();
  auto down = Get("/", cookie);
  redis_->Start();
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, std::string(access::kSessionStoreUnavailable) + "\n");
}

TEST_F(IndexRoute, AlternativeDashboardOnlyForABooleanSwitchAndAGivenAddress) {
  struct Case {
    Json flag;
    std::string url;
    bool redirected;
    bool beta;
  };
  // A boolean true with an address redirects. Without an address the shell page is served, but
  // isBeta is still true. The text "true" is no boolean and counts as off, even with an address
  // given.
  const std::vector<Case> cases = {
      {true, "https://alt.example.com/", true, true},
      {true, "", false, true},
      {"true", "https://alt.example.com/", false, false},
      {false, "https://alt.example.com/", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(record::DumpJson(c.flag) + " " + c.url);
    users::OrganisationDocument org;
    org.OwnerName = "Beta";
    org.OrgOptionsMeta = {{"alternative_enabled", c.flag}};
    auto org_id = org.Add();
    ASSERT_TRUE(org_id);
    auto user = NewUser("b" + std::to_string(++n) + "@example.com", *org_id, "pw-123456",
                        {{"IsAdmin", "admin"}});
    Set([&](config::Config& conf) { conf.AlternativeDashboardURL = c.url; });
    auto page = Get("/", SignIn(user));
    if (c.redirected) {
      EXPECT_EQ(page.status, 302);
      EXPECT_EQ(page.location, c.url);
    } else {
      EXPECT_EQ(page.status, 200);
      EXPECT_EQ(ScriptVar(page.body, "isBeta"), c.beta);
    }
  }
}

TEST_F(IndexRoute, UsersOfSeveralOrganisationsGetASwitchToTheOtherOnes) {
  const std::string home = NewOrg("Home");
  const std::string sales = NewOrg("Sales");
  auto user = NewUser("ann@example.com", home, "pw-123456", {{"IsAdmin", "admin"}});
  // Same address in other letter case and with another password: the organisation must still be
  // offered, so neither difference may count.
  NewUser("ANN@example.com", sales, "pw-654321");
  NewUser("bob@example.com", NewOrg("Other"), "pw-654321");

  // Two accounts alone are not enough; the switch appears only once EnableMultiOrgUsers is on.
  EXPECT_FALSE(Has(Get("/", SignIn(user)).body, "switchorg"));
  Set([](config::Config& c) { c.EnableMultiOrgUsers = true; });
  auto page = Get("/", SignIn(user));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page.body, R"(name="switchorg" value=")" + sales + R"(:Sales")")) << page.body;
  EXPECT_FALSE(Has(page.body, home + ":"));
  EXPECT_FALSE(Has(page.body, "Other"));
  EXPECT_TRUE(Has(page.body, R"(name="username" value="ann@example.com")"));
}

}  // namespace
}  // namespace orv::dashboard::pages
