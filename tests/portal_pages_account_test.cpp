// The portal's account pages over the wire: the log-in form, sign-up with its refusals and
// the portal's switches, log-in throttling and log-out, and the portal's maintenance answer.
#include <gtest/gtest.h>

#include "dashboard/access/last_login.hpp"
#include "dashboard/portal/cookie_store.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/organisation.hpp"
#include "tests/fixture/portal_site.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDBHandler;
using dashboard::portal::PortalDeveloper;
using test_support::PortalSite;

// The tests act as browsers through PortalSite visitors, which carry cookies and the form token
// from one call to the next, and check the outcome both in the answer and in the store.
// DeveloperCount and StoredDeveloper read the database anew on each call, so they see what the
// server has written. A test that posts a form itself first gets a page, since that is where the
// token comes from. Settings differ by test, so each builds its own site, and accounts that
// sign-up could not produce are written straight to the store.
std::int64_t DeveloperCount(const std::string& org) {
  dashboard::users::OrganisationDocument doc;
  EXPECT_TRUE(doc.GetById(org));
  return doc.DeveloperCount;
}

// Empty when GetByEmail fails for whatever reason, so a test that expects a developer asserts on
// the result before using it. Callers pass the address in lower case, the form in which sign-up
// stores it.
std::optional<PortalDeveloper> StoredDeveloper(const std::string& org, const std::string& email) {
  PortalDeveloper dev;
  if (!dev.GetByEmail(org, email)) return std::nullopt;
  return dev;
}

TEST(PortalPagesAccount, LoginPageIsHtmlAndFormsNeedTheirToken) {
  PortalSite site;
  auto v = site.Visitor();
  auto page = v.Get(site.Root() + "login/");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Content-Language"), "en-GB, en-US, ch, ko, fr");
  EXPECT_NE(page.body.find("name=\"csrf_token\""), std::string::npos);
  EXPECT_FALSE(v.token().empty());
  // The token's cookie serves every form of the site, whatever path it posts to.
  bool site_wide = false;
  // An answer may set several cookies, so all are looked at. The semicolon after "Path=/" matters:
  // a cookie limited to a longer path would not match.
  for (const auto& set : page.HeaderValues("Set-Cookie")) {
    site_wide |= set.starts_with("csrf_token=") && set.find("; Path=/;") != std::string::npos;
  }
  EXPECT_TRUE(site_wide);

  // The visitor already holds the token's cookie from the page above; only the form field is left
  // out. The 400 therefore shows that the cookie alone is not enough.
  auto bare = v.PostForm(site.Root() + "login/", {{"username", "a@b.c"}, {"password", "x"}},
                         /*with_token=*/false);
  EXPECT_EQ(bare.status, 400);
  EXPECT_EQ(bare.body, "CSRF Failure\n");

  auto member = v.Get(site.Root() + "member/");
  EXPECT_EQ(member.status, 302);
  EXPECT_EQ(member.Header("Location"), site.Root() + "login");
}

TEST(PortalPagesAccount, SignUpStoresTheNormalisedDeveloperAndSignsIn) {
  PortalSite site;
  auto v = site.Visitor();
  const auto before = DeveloperCount(site.org());
  auto made = site.SignUp(v, " Dev@Example.COM");
  ASSERT_EQ(made.status, 302) << made.body;
  EXPECT_EQ(made.Header("Location"), site.Root() + "member/");
  std::string cookie;
  // The session cookie's name starts with the organisation's id, so sessions of two portals can
  // sit side by side in one browser.
  for (const auto& set : made.HeaderValues("Set-Cookie")) {
    if (set.starts_with(site.org() + "_portal=")) cookie = set;
  }
  ASSERT_FALSE(cookie.empty());
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

  auto dev = StoredDeveloper(site.org(), "dev@example.com");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->Email, "dev@example.com");
  // Both prefixes mark a bcrypt hash of cost 10; either variant is accepted, but a password stored
  // as typed is not.
  EXPECT_TRUE(dev->Password.starts_with("$2a$10$") || dev->Password.starts_with("$2b$10$"))
      << dev->Password;
  EXPECT_EQ(DeveloperCount(site.org()), before + 1);

  // The session opens the member pages; a second sign-up form is not for a signed-in visitor.
  auto again = v.Get(site.Root() + "register/");
  EXPECT_EQ(again.status, 302);
  EXPECT_EQ(again.Header("Location"), site.Root());
  // The last log-in is recorded apart from the answer. Without this wait the read below could come
  // before the write and find a zero date.
  dashboard::access::WaitForLastLoginRecords();
  auto stored = StoredDeveloper(site.org(), "dev@example.com");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->LastLoginDate.IsZero());
}

TEST(PortalPagesAccount, SignUpRefusalsStoreNothing) {
  PortalSite site({.quota = 2});
  {
    auto first = site.Visitor();
    ASSERT_EQ(site.SignUp(first, "one@example.com").status, 302);
  }
  struct Case {
    std::string email, password, confirm, error;
  };
  // Each row is refused for its own reason. The first differs from the stored address only in
  // letter case, and the last enters the organisation's id in both fields, so a mismatch cannot be
  // what refuses it.
  const Case cases[] = {
      {"ONE@example.com", "long-enough-1", "long-enough-1",
       "This account already exists in this organisation"},
      {"", "long-enough-1", "long-enough-1",
       "No username field found, please fill in the username field"},
      {"two@example.com", "short", "short", "Password validation failed. "},
      {"two@example.com", "long-enough-1", "long-enough-2", "Passwords must match"},
      {"two@example.com", site.org(), site.org(), "Password cannot be same as org ID"},
  };
  for (const auto& c : cases) {
    auto v = site.Visitor();
    v.Get(site.Root() + "register/");
    auto r = v.PostForm(site.Root() + "register/", {{"username", c.email},
                                                    {"password", c.password},
                                                    {"password_confirm", c.confirm}});
    // A refusal is the form page again with status 200 and the error in it; a successful sign-up
    // would be a 302.
    EXPECT_EQ(r.status, 200) << c.error;
    EXPECT_NE(r.body.find(c.error), std::string::npos) << c.error << "\n" << r.body;
  }
  EXPECT_FALSE(StoredDeveloper(site.org(), "two@example.com"));
  // Refused sign-ups gave their reserved places back: one place is still free.
  EXPECT_EQ(DeveloperCount(site.org()), 1);
  {
    auto second = site.Visitor();
    ASSERT_EQ(site.SignUp(second, "two@example.com").status, 302);
  }
  auto third = site.Visitor();
  // With a quota of 2 and two developers stored, the third sign-up is refused and the count must
  // stay at 2.
  auto over = site.SignUp(third, "three@example.com");
  EXPECT_EQ(over.status, 200);
  // The page escapes its text for HTML, so the apostrophe is searched for as its entity.
  EXPECT_NE(over.body.find("This organisation has reached it&#39;s developer limit, please "
                           "contact your administrator"),
            std::string::npos)
      << over.body;
  EXPECT_FALSE(StoredDeveloper(site.org(), "three@example.com"));
  EXPECT_EQ(DeveloperCount(site.org()), 2);
}

TEST(PortalPagesAccount, PortalSwitchesHoldOnTheServer) {
  PortalSite site({.portal = [](auto& conf) {
    conf.DisableSignup = true;
    conf.DisableLogin = true;
  }});
  // Sign-up is closed on this site, so the account is put into the store directly. Its password is
  // the one posted below, which leaves the switch as the only reason for the log-in to fail.
  dashboard::portal::PortalDeveloper dev = PortalDeveloper::New();
  dev.Email = "known@example.com";
  dev.OrgId = site.org();
  ASSERT_TRUE(dev.SetEncryptedPassword("long-enough-1"));
  ASSERT_TRUE(PortalDBHandler{}.Insert(dev));

  auto v = site.Visitor();
  // The form is posted although sign-up is switched off: hiding it on the page would not be
  // enough, the server has to refuse the post.
  auto signup = site.SignUp(v, "new@example.com");
  EXPECT_EQ(signup.status, 200);
  EXPECT_NE(signup.body.find("Sign-up is disabled for this portal"), std::string::npos);
  EXPECT_FALSE(StoredDeveloper(site.org(), "new@example.com"));

  v.Get(site.Root() + "login/");
  auto login = v.PostForm(site.Root() + "login/",
                          {{"username", "known@example.com"}, {"password", "long-enough-1"}});
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("Login failed"), std::string::npos);
  EXPECT_TRUE(v.Cookie(site.org() + "_portal").empty());
}

TEST(PortalPagesAccount, LogInThrottleLogOutAndForeignSessions) {
  PortalSite site({.edit = [](config::Config& c) { c.Security.LoginFailureIPLimit = 3; }});
  {
    // A separate visitor signs up, so that `v` starts without a session and can reach the log-in
    // form.
    auto maker = site.Visitor();
    ASSERT_EQ(site.SignUp(maker, "dev@example.com").status, 302);
  }
  auto v = site.Visitor();
  // The log-in page is fetched before each post, so every attempt carries a token and is judged on
  // its credentials.
  auto attempt = [&](const std::string& email, const std::string& password) {
    v.Get(site.Root() + "login/");
    return v.PostForm(site.Root() + "login/", {{"username", email}, {"password", password}});
  };
  // Letter case of the e-mail does not matter; a leading blank does.
  auto blank = attempt(" dev@example.com", "long-enough-1");
  EXPECT_NE(blank.body.find("Login failed"), std::string::npos);
  auto ok = attempt("DEV@example.com", "long-enough-1");
  ASSERT_EQ(ok.status, 302) << ok.body;
  EXPECT_EQ(ok.Header("Location"), site.Root() + "member/");
  EXPECT_EQ(v.Get(site.Root() + "member/").status, 200);

  // Log-out answers the home page and ends the session.
  auto out = v.Get(site.Root() + "logout/");
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(out.body.find("Welcome home"), std::string::npos);
  EXPECT_EQ(v.Get(site.Root() + "member/").status, 302);

  attempt("dev@example.com", "wrong-1");
  attempt("dev@example.com", "wrong-2");
  // Three attempts have failed by now, the one with the leading blank, wrong-1 and wrong-2, which
  // equals the limit of 3. Even the right password is refused from here on, so adding or dropping
  // a failed attempt above changes what this test shows.
  auto limited = attempt("dev@example.com", "long-enough-1");
  EXPECT_EQ(limited.status, 200);
  EXPECT_NE(limited.body.find("You IP address reached limit of failed login attempts. Retry in"),
            std::string::npos)
      << limited.body;
}

TEST(PortalPagesAccount, SessionOfAnotherOrganisationCountsAsNobody) {
  PortalSite site;
  auto v = site.Visitor();
  ASSERT_EQ(site.SignUp(v, "dev@example.com").status, 302);
  auto dev = StoredDeveloper(site.org(), "dev@example.com");
  ASSERT_TRUE(dev);
  // A properly signed session of the second organisation that names the first one's developer.
  const std::string other = site.MakeOrganisation("Second org");
  // The store signs with the portal's own key and encodes under the very name the cookie is sent
  // with. The session is thus genuine, and what is tested is the organisation check, not the
  // signature.
  dashboard::portal::CookieStore store({.signing_key = test_support::kPortalCookieSecret});
  dashboard::portal::PortalSession session;
  session.Values["developer_id"] = dev->Id.Hex();
  auto value = store.Encode(other + "_portal", session);
  ASSERT_TRUE(value);
  v.SetCookie(other + "_portal", *value);
  auto member = v.Get("/" + other + "/member/");
  EXPECT_EQ(member.status, 302);
  // The answer points to log-out, not to log-in as for a visitor without a session.
  EXPECT_EQ(member.Header("Location"), "/" + other + "/logout");
  // Elsewhere on that portal the visitor is anonymous: the log-in form is open.
  EXPECT_EQ(v.Get("/" + other + "/login/").status, 200);
}

TEST(PortalPagesAccount, MaintenanceModeAnswersEveryPageWithoutCookies) {
  PortalSite site({.edit = [](config::Config& c) { c.MaintenanceMode = true; }});
  auto v = site.Visitor();
  // The empty path is the portal's home page. The member page would normally redirect an anonymous
  // visitor, so its 200 shows that maintenance mode takes precedence.
  for (const std::string path : {"login/", "register/", "", "apis/", "member/"}) {
    auto r = v.Get(site.Root() + path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_TRUE(r.HeaderValues("Set-Cookie").empty()) << path;
    EXPECT_NE(r.body.find("in maintenance mode"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace ORV_FILE_NAMESPACE {

TEST(PortalPagesAccountAge, PasswordAgeAndFirstLogIn) {
  struct Case {
    std::string name;
    int max_days;
    bool first_reset;
    // Counted back from now in the maximum-age cases, but from the account's creation when
    // first_reset is set; a negative value then means a change after sign-up.
    std::int64_t changed_seconds_ago;
    int status;
    std::string expect;  // in the Location (302) or the page (200)
  };
  // The limit itself is already too old: at 30 days, 2592000 seconds are refused, while an hour
  // less, 2588400, still logs in. A maximum of 0 days sets no limit, so 400 days pass.
  const Case cases[] = {
      {"30 days old", 30, false, 30 * 86400, 200, "Login failed. Password Expired, please reset"},
      {"29 days 23 hours old", 30, false, 30 * 86400 - 3600, 302, "member/"},
      {"no maximum age", 0, false, 400 * 86400, 302, "member/"},
      {"never changed since sign-up", 0, true, 0, 302, "password_reset"},
      {"changed a day after sign-up", 0, true, -86400, 302, "member/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::PortalSite site({.edit = [&](config::Config& conf) {
      conf.Security.UserPasswordMaxDays = c.max_days;
      conf.Security.ForceFirstLoginPWReset = c.first_reset;
    }});
    auto dev = dashboard::portal::PortalDeveloper::New();
    dev.Email = "aged@example.com";
    dev.OrgId = site.org();
    ASSERT_TRUE(dev.SetEncryptedPassword("long-enough-1"));
    // The account was made a week ago; its password changed at the case's time.
    const auto now = record::Time::Now().UnixSeconds();
    const std::int64_t created = now - 7 * 86400;
    auto id_bytes = record::ObjectId::New().Bytes();
    // An ObjectId begins with its creation time in seconds, four bytes with the highest first, so
    // the shifts are 24, 16, 8 and 0. The remaining bytes stay as generated and keep the id
    // unique.
    for (int i = 0; i < 4; ++i) id_bytes[i] = static_cast<std::uint8_t>(created >> (24 - 8 * i));
    dev.Id = record::ObjectId::FromBytes(id_bytes);
    // Set after SetEncryptedPassword, so the case's time is the last one written. With
    // first_reset, 0 gives exactly the creation time and leads to the reset page, while -86400
    // gives creation plus one day and logs in.
    dev.PasswordUpdated = record::Time::FromUnix(
        c.first_reset ? created - c.changed_seconds_ago : now - c.changed_seconds_ago);
    ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Import(dev));

    auto v = site.Visitor();
    v.Get(site.Root() + "login/");
    auto r = v.PostForm(site.Root() + "login/",
                        {{"username", "aged@example.com"}, {"password", "long-enough-1"}});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 302) {
      // Only the end of the Location is compared, because the address before it varies with the
      // organisation's id.
      EXPECT_TRUE(r.Header("Location").ends_with(c.expect)) << r.Header("Location");
    } else {
      EXPECT_NE(r.body.find(c.expect), std::string::npos) << r.body;
    }
  }
}

}  // namespace
}  // namespace orv
