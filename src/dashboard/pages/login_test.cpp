/*
 * Posts sign-in forms straight to the login handler and judges it by what a browser would see:
 * status, Location header, session cookie and page text. Each test creates its organisations and
 * accounts first, and any settings it needs must be in place before the post that depends on them.
 * A token found in the cookie is then looked up in the session store to show which account and
 * organisation was signed in. The multi-organisation test also chains posts, feeding the choice
 * token read from one page into the next form.
 */
#include "dashboard/pages/login.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dashboard/access/last_login.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/organisation.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/record.hpp"
#include "tests/support/dashboard/page_fixture.hpp"

namespace orv::dashboard::pages {

namespace router = platform::router;
namespace http = platform::http;
using access::UserSessions;
using access::WaitForLastLoginRecords;
using web::Context;

namespace {

using users::User;

using testing::Exchange;

class Login : public testing::PageTest {
 protected:
  // Takes the place of the fixture's own NewUser, adding a choice of inactive account. The base
  // helper has no such flag, so an inactive account is created first and then switched off by a
  // second write.
  static User NewUser(std::string email, std::string org, std::string password,
                      bool active = true) {
    User user = PageTest::NewUser(std::move(email), std::move(org), std::move(password));
    if (!active) {
      user.Active = false;
      auto st = user.Update();
      // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
      // return the user.
      EXPECT_TRUE(st) << st.error().message;
    }
    return user;
  }

  // Posts the form fields (name, value) to the handler.
  static void Post(Exchange& ex, const std::vector<std::pair<std::string, std::string>>& form) {
    ex.request.method = "POST";
    ex.request.path = "/login";
    ex.request.remote_addr = "10.1.2.3:5555";
    ex.request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& [k, v] : form) {
      // The body is appended to, so each post needs a fresh Exchange; a second post on the same
      // one would add its fields to the first form.
      if (!ex.request.body.empty()) ex.request.body += "&";
      // Only the value is escaped, which keeps an "&" or "=" in a password from splitting the
      // form. Field names go in as written and must not need escaping.
      ex.request.body += k + "=" + percent::QueryEscape(v);
    }
    Context ctx(ex.exchange);
    LoginHandler(ctx);
  }

  static std::string Location(const Exchange& ex) {
    return std::string(ex.response.SentHeaders().Get("Location"));
  }
  // Gives the session token from the cookie, or an empty string when the header does not start
  // with the session cookie. The 14 is the length of "authorisation=": for "authorisation=abc;
  // Path=/" the semicolon is at 17, so 3 characters are taken from 14, giving "abc". Without a
  // semicolon the rest of the header is the token.
  static std::string SessionToken(const Exchange& ex) {
    auto cookie = std::string(ex.response.SentHeaders().Get("Set-Cookie"));
    if (!cookie.starts_with("authorisation=")) return "";
    auto end = cookie.find(';');
    return cookie.substr(14, end == std::string::npos ? std::string::npos : end - 14);
  }
};

// The address and password are right here, so the refusal can only come from the forged token.
TEST_F(Login, WrongCsrfTokenIsRefused) {
  NewUser("ann@example.com", NewOrg("Acme"), "right-pass");
  Exchange ex;
  Post(ex, {{"csrf_token", "forged"}, {"username", "ann@example.com"}, {"password", "right-pass"}});
  EXPECT_EQ(ex.response.Status(), 400);
  EXPECT_NE(ex.response.Body().find("CSRF token incorrect"), std::string::npos);
  EXPECT_EQ(SessionToken(ex), "");
}

TEST_F(Login, SignsInOnlyAnActiveAccountWithTheRightUnexpiredPassword) {
  std::string org = NewOrg("Acme");
  User ann = NewUser("ann@example.com", org, "right-pass");
  NewUser("off@example.com", org, "right-pass", /*active=*/false);
  User old = NewUser("old@example.com", org, "right-pass");
  User aging = NewUser("aging@example.com", org, "right-pass");
  // One moment serves both as the base for the password ages and, at the end, as the lower bound
  // for the recorded sign-in time.
  auto now = record::Time::Now();
  old.PasswordMaxDays = 5;
  // Exactly five days old, 432000 seconds, against a limit of five days: by the time of the post
  // the age has reached the limit, so this password counts as expired.
  old.PasswordUpdated = now.AddSeconds(-5 * 86400);
  ASSERT_TRUE(old.Update());
  aging.PasswordMaxDays = 5;
  // Four days and 23 hours, 428400 seconds, leaves one hour before the five-day limit, so this
  // password still works.
  aging.PasswordUpdated = now.AddSeconds(-(4 * 86400 + 23 * 3600));
  ASSERT_TRUE(aging.Update());

  struct Case {
    std::string user, password, location;
  } cases[] = {
      {"ann@example.com", "right-pass", "/"},
      {"ANN@example.com", "right-pass", "/"},  // addresses match whatever the case
      {"ann@example.com", "wrong-pass", "/?fail=true"},
      {"nobody@example.com", "right-pass", "/?fail=true"},
      {"off@example.com", "right-pass", "/?fail=true"},
      {"old@example.com", "right-pass", "/?expired=true"},
      {"aging@example.com", "right-pass", "/"},
  };
  for (const auto& c : cases) {
    Exchange ex;
    Post(ex, {{"csrf_token", ""}, {"username", c.user}, {"password", c.password}});
    EXPECT_EQ(ex.response.Status(), 302) << c.user;
    EXPECT_EQ(Location(ex), c.location) << c.user << " " << c.password;
    std::string token = SessionToken(ex);
    // A refused sign-in must not hand out a session cookie, and the checks below make sense only
    // for a successful one.
    if (c.location != "/") {
      EXPECT_EQ(token, "") << c.user;
      continue;
    }
    ASSERT_NE(token, "") << c.user;
    auto cookie = std::string(ex.response.SentHeaders().Get("Set-Cookie"));
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos) << cookie;
    // Without Max-Age the browser does not get a fixed lifetime for the cookie from that
    // attribute.
    EXPECT_EQ(cookie.find("Max-Age"), std::string::npos);
    auto session = UserSessions.GetSession(token);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->UserData.OrgID, org);
  }

  // The last sign-in time is saved in the background.
  WaitForLastLoginRecords();
  User stored;
  ASSERT_TRUE(stored.GetById(ann.Id.Hex()));
  // The second of slack lets a stored time that lost its fraction still pass. The wait above is
  // needed because an earlier read could find the record before its update.
  EXPECT_GE(stored.LastLoginDate, now.AddSeconds(-1));
}

// With a limit of 2, the first two wrong passwords get the ordinary failure redirect and the third
// post is held back. Post sends the same remote address each time, which is what lets the failures
// add up.
TEST_F(Login, FailuresAreCountedUntilTheAddressIsHeldBack) {
  Set([](config::Config& c) {
    c.Security.LoginFailureIPLimit = 2;
    c.Security.LoginFailureExpiration = 60;
  });
  NewUser("ann@example.com", NewOrg("Acme"), "right-pass");
  for (int i = 0; i < 2; ++i) {
    Exchange ex;
    Post(ex, {{"username", "ann@example.com"}, {"password", "wrong"}});
    EXPECT_EQ(Location(ex), "/?fail=true");
  }
  // Held back even with the right password, before any check of it.
  Exchange held;
  Post(held, {{"username", "ann@example.com"}, {"password", "right-pass"}});
  EXPECT_EQ(held.response.Status(), 400);
  EXPECT_EQ(Location(held), "/?fail=true");
  // Only the start of the message is compared, since the remaining wait that follows it varies.
  EXPECT_TRUE(held.response.Body().starts_with(
      "You IP address reached limit of failed login attempts. Retry in "))
      << held.response.Body();
  EXPECT_EQ(SessionToken(held), "");
}

TEST_F(Login, SeveralOrganisationsAskForAChoiceWithoutEchoingThePassword) {
  Set([](config::Config& c) { c.EnableMultiOrgUsers = true; });
  std::string acme = NewOrg("Acme");
  std::string beta = NewOrg("Beta");
  std::string gamma = NewOrg("Gamma");
  // Two accounts share a password and the third differs, so the token should cover Acme and Beta
  // but not Gamma.
  NewUser("ann@example.com", acme, "secret-pass-1");
  User in_beta = NewUser("ann@example.com", beta, "secret-pass-1");
  NewUser("ann@example.com", gamma, "another-pass");

  Exchange first;
  Post(first, {{"username", "ann@example.com"}, {"password", "secret-pass-1"}});
  ASSERT_EQ(first.response.Status(), 200);
  const std::string page(first.response.Body());
  EXPECT_EQ(page.find("secret-pass-1"), std::string::npos) << page;
  EXPECT_NE(page.find("data-org-id=\"" + beta + "\">Beta"), std::string::npos) << page;
  // A correct password alone opens no session while the organisation is still to be chosen.
  EXPECT_EQ(SessionToken(first), "");
  auto at = page.find("name=\"org_choice\" value=\"");
  ASSERT_NE(at, std::string::npos) << page;
  // Moves past the marker to the first character of the token, which then runs up to the closing
  // quote.
  at += std::string_view("name=\"org_choice\" value=\"").size();
  std::string choice = page.substr(at, page.find('"', at) - at);
  ASSERT_EQ(choice.size(), 64u);

  // The token was issued for the two accounts whose password matched: Gamma's was not.
  Exchange wrong_org;
  Post(wrong_org, {{"username", "ann@example.com"}, {"orgid", gamma}, {"org_choice", choice}});
  EXPECT_EQ(Location(wrong_org), "/?fail=true");

  // The token was used up by that attempt; a fresh one signs into the chosen organisation.
  Exchange again;
  Post(again, {{"username", "ann@example.com"}, {"orgid", beta}, {"org_choice", choice}});
  EXPECT_EQ(Location(again), "/?fail=true");

  Exchange second;
  Post(second, {{"username", "ann@example.com"}, {"password", "secret-pass-1"}});
  ASSERT_EQ(second.response.Status(), 200);
  const std::string page2(second.response.Body());
  at = page2.find("name=\"org_choice\" value=\"") +
       std::string_view("name=\"org_choice\" value=\"").size();
  std::string fresh = page2.substr(at, page2.find('"', at) - at);

  std::string altered = fresh;
  // Changes the first character to one that is sure to differ while keeping the length: "0"
  // becomes "1" and anything else becomes "0". The altered token is a different one, so trying it
  // leaves the fresh token unspent.
  altered[0] = altered[0] == '0' ? '1' : '0';
  Exchange forged;
  Post(forged, {{"username", "ann@example.com"}, {"orgid", beta}, {"org_choice", altered}});
  EXPECT_EQ(Location(forged), "/?fail=true");
  Exchange other_user;
  // This token is genuine but was issued for another address. The refusal still uses it up, which
  // the next post relies on.
  Post(other_user, {{"username", "bob@example.com"}, {"orgid", beta}, {"org_choice", fresh}});
  EXPECT_EQ(Location(other_user), "/?fail=true");

  Exchange choose;
  Post(choose, {{"username", "ann@example.com"}, {"orgid", beta}, {"org_choice", fresh}});
  // The other-user attempt above already spent the token.
  EXPECT_EQ(Location(choose), "/?fail=true");

  Exchange third;
  Post(third, {{"username", "ann@example.com"}, {"password", "secret-pass-1"}});
  const std::string page3(third.response.Body());
  at = page3.find("name=\"org_choice\" value=\"") +
       std::string_view("name=\"org_choice\" value=\"").size();
  std::string last = page3.substr(at, page3.find('"', at) - at);
  // An unused token lives a few minutes.
  auto ttl = services::RedisConn.GetKeyTTL("org-choice-" + last);
  ASSERT_TRUE(ttl);
  EXPECT_GT(*ttl, 0);
  EXPECT_LE(*ttl, kOrgChoiceLifetime);
  Exchange chosen;
  Post(chosen, {{"username", "ann@example.com"}, {"orgid", beta}, {"org_choice", last}});
  EXPECT_EQ(Location(chosen), "/");
  auto session = UserSessions.GetSession(SessionToken(chosen));
  ASSERT_TRUE(session) << session.error().message;
  // Both matching accounts have the same address and password, so only the id proves that the Beta
  // account was signed in.
  EXPECT_EQ(session->UserData.Id, in_beta.Id);
  // Redis answers -2 for the lifetime of a key that does not exist.
  EXPECT_EQ(*services::RedisConn.GetKeyTTL("org-choice-" + last), -2);  // spent: gone
}

// The right password on a new account leads to the reset page with status 200 in place of the
// redirect, and no session is opened until then.
TEST_F(Login, FirstSignInMustResetThePassword) {
  Set([](config::Config& c) { c.Security.ForceFirstLoginPWReset = true; });
  NewUser("ann@example.com", NewOrg("Acme"), "right-pass");
  Exchange ex;
  Post(ex, {{"username", "ann@example.com"}, {"password", "right-pass"}});
  EXPECT_EQ(ex.response.Status(), 200);
  EXPECT_EQ(SessionToken(ex), "");
  EXPECT_NE(ex.response.Body().find("<h2 class=\"form-signin-heading\">Password Reset</h2>"),
            std::string::npos)
      << ex.response.Body();
}

}  // namespace
}  // namespace orv::dashboard::pages
