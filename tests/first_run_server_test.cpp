// A fresh install seen from a browser: first-run set-up, sign-in with its throttle, the web
// client's shell page and sign-out, over real sockets with a real Redis and the embedded store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/fixture/dashboard_fixture.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;
using ::testing::HasSubstr;
using ::testing::Not;

// Takes one server through a single account's life, each step building on the last: set-up creates
// the account, sign-in yields a session cookie, and sign-out removes the Redis record behind it.
// The CSRF cookie and form field are taken once from the first sign-in page and reused in every
// later sign-in post. The throttle comes last, because after it even the right password is
// refused.
constexpr const char* kEmail = "founder@fresh.test";
constexpr const char* kPassword = "Fresh-start-1";

const Headers kFormType = {{"Content-Type", "application/x-www-form-urlencoded"}};

TEST(FirstRunServer, FreshInstallSetUpSignInThrottleAndSignOut) {
  // The limit of two matches the two wrong passwords sent at the end, so the attempt after them is
  // the first to be refused.
  DashboardFixture server(
      {.edit = [](config::Config& c) { c.Security.LoginFailureUsernameLimit = 2; }});

  // Nobody and nothing yet: every visitor is sent to the set-up page.
  auto first = server.Get("/");
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.Header("Location"), "/bootstrap");
  auto form = server.Get("/bootstrap");
  ASSERT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("Dashboard setup"));
  EXPECT_THAT(form.body, HasSubstr(R"(name="email_address")"));

  auto setup = server.Call("POST", "/bootstrap",
                           test_support::FormBody({{"owner_name", "Fresh Org"},
                                                   {"owner_slug", "fresh"},
                                                   {"email_address", kEmail},
                                                   {"first_name", "Fay"},
                                                   {"last_name", "Founder"},
                                                   {"password", kPassword},
                                                   {"confirm_password", kPassword}}),
                           kFormType);
  EXPECT_EQ(setup.status, 302) << setup.body;
  EXPECT_EQ(setup.Header("Location"), "/");
  // Set-up hands out a session cookie as well. The test does not send it on, so the next request
  // for / is anonymous and gets the sign-in page.
  EXPECT_FALSE(setup.SetCookieValue("authorisation").empty());
  // With an owner in place the set-up page redirects to / instead of showing its form again.
  EXPECT_EQ(server.Get("/bootstrap").Header("Location"), "/");

  // The sign-in page, with its CSRF pair.
  auto login = server.Get("/");
  ASSERT_EQ(login.status, 200);
  for (const char* text : {"Please Sign In", R"(name="username")", R"(name="password")",
                           R"(placeholder="Username")", R"(placeholder="Password")", ">Login<"}) {
    EXPECT_THAT(login.body, HasSubstr(text));
  }
  // Checked before any failure, so that finding the same text after the wrong passwords means
  // something.
  EXPECT_THAT(login.body, Not(HasSubstr("Credentials are incorrect")));
  // The token is read in both its forms: sign_in sends the first back as a cookie and the second
  // as a form field.
  const std::string csrf_cookie = login.SetCookieValue("csrf_token");
  const std::string csrf_field = test_support::FormFieldValue(login.body, "csrf_token");
  ASSERT_FALSE(csrf_cookie.empty());
  ASSERT_FALSE(csrf_field.empty()) << login.body;
  // A copy, so the cookie is added for the sign-in posts without touching the shared kFormType.
  Headers post = kFormType;
  post.emplace_back("Cookie", "csrf_token=" + csrf_cookie);
  auto sign_in = [&](const std::string& password) {
    return server.Call(
        "POST", "/login",
        test_support::FormBody(
            {{"username", kEmail}, {"password", password}, {"csrf_token", csrf_field}}),
        post);
  };

  auto signed_in = sign_in(kPassword);
  EXPECT_EQ(signed_in.status, 302) << signed_in.body;
  EXPECT_EQ(signed_in.Header("Location"), "/");
  const std::string session = signed_in.SetCookieValue("authorisation");
  ASSERT_FALSE(session.empty());
  // The cookie's value is the tail of the Redis key, and the record stored there names the
  // signed-in user.
  EXPECT_THAT(server.redis().Command({"GET", "orv-admin-api-" + session}), HasSubstr(kEmail));
  // Redis reports the whole seconds left, so 3600 is a lifetime of one hour that has only just
  // been set.
  EXPECT_EQ(server.redis().Command({"TTL", "orv-admin-api-" + session}), "3600");

  // The web client's shell page for the signed-in administrator.
  const Headers with_session = {{"Cookie", "authorisation=" + session}};
  auto shell = server.Get("/", with_session);
  ASSERT_EQ(shell.status, 200);
  EXPECT_THAT(shell.body, HasSubstr(R"(ng-app="webclientApp")"));
  // The organisation's name and the first name are those typed into the set-up form, so the page
  // is filled from the stored account.
  EXPECT_THAT(shell.body, HasSubstr(R"(var OrgName = "Fresh Org";)"));
  EXPECT_THAT(shell.body, HasSubstr(R"(var UserFirstName = "Fay";)"));
  EXPECT_THAT(shell.body, HasSubstr(R"(href="/#/users/")"));

  // Sign-out ends the session; the page is the sign-in page again.
  auto out = server.Get("/logout", with_session);
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.Header("Location"), "/?logout=true");
  // The record itself is gone from Redis, so sending the old cookie again, as the next check does,
  // brings only the sign-in page.
  EXPECT_EQ(server.redis().Command({"EXISTS", "orv-admin-api-" + session}), "0");
  EXPECT_THAT(server.Get("/", with_session).body, HasSubstr("Please Sign In"));

  // Two failures are counted; the third attempt is refused before any password check.
  for (int i = 0; i < 2; ++i) {
    // A wrong password is answered with a redirect like a right one; only the Location and the
    // missing session tell them apart.
    auto failed = sign_in("wrong-password");
    EXPECT_EQ(failed.status, 302);
    EXPECT_EQ(failed.Header("Location"), "/?fail=true");
  }
  // This request carries no cookie, so the message is brought up by the fail parameter alone.
  EXPECT_THAT(server.Get("/?fail=true").body, HasSubstr("Credentials are incorrect"));
  // The correct password is used on purpose: a 400 can then not be taken for an ordinary failure,
  // which would redirect to /?fail=true.
  auto throttled = sign_in(kPassword);
  EXPECT_EQ(throttled.status, 400);
  // MatchesRegex must match the whole body, so nothing may follow the newline. The number of
  // seconds is left open because it depends on how fast the test ran.
  EXPECT_THAT(throttled.body,
              ::testing::MatchesRegex("You reached limit of failed login attempts\\. Retry in "
                                      "[0-9]+ seconds\n"));
  EXPECT_TRUE(throttled.SetCookieValue("authorisation").empty());
}

}  // namespace
}  // namespace orv
