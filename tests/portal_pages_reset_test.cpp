// The portal's password reset, profile and single sign-on pages over the wire.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/secure/secure.hpp"
#include "tests/fixture/portal_site.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDBHandler;
using dashboard::portal::PortalDeveloper;
using test_support::PortalSite;
using test_support::PortalVisitor;

bool Has(const std::string& body, std::string_view text) {
  return body.find(text) != std::string::npos;
}

// A failed lookup is recorded but does not stop the test, since ASSERT macros cannot be used in a
// function that returns a value.
PortalDeveloper Stored(const std::string& org, const std::string& email) {
  PortalDeveloper dev;
  EXPECT_TRUE(dev.GetByEmail(org, email)) << email;
  return dev;
}

class PortalPagesReset : public ::testing::Test {
 protected:
  // Called by each test rather than from SetUp, because the history length has to be in the
  // configuration before the site is built.
  void Start(int history = 0) {
    site_ = std::make_unique<PortalSite>(test_support::PortalSiteOptions{
        .edit = [history](config::Config& c) { c.Security.EnforcePasswordHistory = history; }});
    auto v = site_->Visitor();
    ASSERT_EQ(site_->SignUp(v, "dev@example.com", "first-pass-1").status, 302);
    // The token reaches the developer only by the reset e-mail: the test takes it from the
    // event that sends the e-mail.
    auto& emitter = dashboard::services::Emitter();
    // Listeners of earlier tests stay registered, so each Start raises the cap by one to make room
    // for its own.
    emitter.SetMaxListeners(emitter.MaxListeners() + 1);
    emitter.OnTyped<PortalDeveloper, std::string>(
        std::string(dashboard::gatewaylink::kPortalPasswordResetEvent),
        // The emitter keeps its listeners for the life of the process: this one holds its
        // own slot rather than the fixture.
        [seen = seen_](const PortalDeveloper&, const std::string& token) {
          std::lock_guard lock(seen->mu);
          seen->token = token;
        });
  }
  // Gives the latest token issued for any address, or an empty string before the first event.
  // Callers read it straight after AskReset, so the event must have been handled by the time the
  // reply arrives.
  std::string LastToken() {
    std::lock_guard lock(seen_->mu);
    return seen_->token;
  }
  // The pattern names no organisation, so the size checks count every outstanding reset token in
  // this server's Redis.
  std::vector<std::string> ResetKeys() {
    return site_->server().redis().Keys("orv-admin-api-portal-reset-*");
  }
  // The page is fetched first so that the visitor has the form token which PostForm sends along.
  test_support::HttpReply AskReset(PortalVisitor& v, const std::string& email) {
    v.Get(site_->Root() + "password_reset/");
    return v.PostForm(site_->Root() + "password_reset/", {{"email", email}});
  }
  // The token goes in the query of both requests. Both password fields get the same value, so a
  // refusal cannot come from a mismatch.
  test_support::HttpReply SetPassword(PortalVisitor& v, const std::string& token,
                                      const std::string& password) {
    v.Get(site_->Root() + "password_reset/?reset_token=" + token);
    return v.PostForm(site_->Root() + "password_reset/?reset_token=" + token,
                      {{"password", password}, {"password_confirmation", password}});
  }
  // Uses a new visitor, so no session from an earlier step can make the sign-in succeed.
  bool LogsIn(const std::string& password) {
    auto v = site_->Visitor();
    v.Get(site_->Root() + "login/");
    auto r = v.PostForm(site_->Root() + "login/",
                        {{"username", "dev@example.com"}, {"password", password}});
    return r.status == 302;
  }

  // Null until Start has run, so no helper may be called before it.
  std::unique_ptr<PortalSite> site_;
  // Shared by the fixture and the listener, so an event that arrives after the fixture is gone
  // still writes to live memory. The mutex guards the token between the listener and LastToken.
  struct SeenToken {
    std::mutex mu;
    std::string token;
  };
  std::shared_ptr<SeenToken> seen_ = std::make_shared<SeenToken>();
};

TEST_F(PortalPagesReset, TokenIsStoredOnceAndSpentOnTheNewPassword) {
  Start();
  auto v = site_->Visitor();
  // An unregistered address gets the same "sent" page as a registered one, but no key is stored.
  auto unknown = AskReset(v, "nobody@example.com");
  ASSERT_EQ(unknown.status, 200) << unknown.body;
  EXPECT_TRUE(Has(unknown.body, "class=\"sent\""));
  EXPECT_TRUE(ResetKeys().empty());

  // The upper-case spelling still finds the account, and the stored value checked below keeps the
  // address as it was typed.
  auto sent = AskReset(v, "DEV@example.com");
  EXPECT_TRUE(Has(sent.body, "class=\"sent\""));
  auto keys = ResetKeys();
  ASSERT_EQ(keys.size(), 1u);
  const std::string token = LastToken();
  EXPECT_EQ(token.size(), 36u);
  // The store keeps the token's digest alone, never the token.
  EXPECT_EQ(keys[0], "orv-admin-api-portal-reset-" + site_->org() + "-" + secure::Sha256Hex(token));
  EXPECT_EQ(site_->server().redis().Command({"GET", keys[0]}), "DEV@example.com");
  // Redis answers -1 for a key without expiry and -2 for a missing key, so a value above zero
  // rules out both.
  const int ttl = std::stoi(site_->server().redis().Command({"TTL", keys[0]}));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 1000);

  // Opening the link must not spend the token: the form carries it back and the posts below still
  // use it.
  auto opened = v.Get(site_->Root() + "password_reset/?reset_token=" + token);
  EXPECT_EQ(test_support::FormFieldValue(opened.body, "reset_token"), token);
  auto expired = v.Get(site_->Root() + "password_reset/?reset_token=no-such-token");
  EXPECT_TRUE(Has(expired.body, "unknown or has expired"));

  // A mismatched confirmation leaves the token usable, as the next post succeeds with it.
  auto mismatch = v.PostForm(site_->Root() + "password_reset/?reset_token=" + token,
                             {{"password", "second-pass-2"}, {"password_confirmation", "x"}});
  EXPECT_TRUE(Has(mismatch.body, "The new password was refused."));
  auto done = SetPassword(v, token, "second-pass-2");
  EXPECT_EQ(done.status, 302) << done.body;
  EXPECT_EQ(done.Header("Location"), site_->Root() + "login");
  EXPECT_TRUE(ResetKeys().empty());
  EXPECT_TRUE(LogsIn("second-pass-2"));

  // Replaying the spent token gives a 200 page instead of the redirect, and the sign-ins below
  // show the password did not change.
  auto again = SetPassword(v, token, "third-pass-3");
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(Has(again.body, "class=\"sent\""));
  EXPECT_TRUE(LogsIn("second-pass-2"));
  EXPECT_FALSE(LogsIn("third-pass-3"));
}

TEST_F(PortalPagesReset, PasswordHistoryHoldsForResetAndProfile) {
  Start(/*history=*/3);
  auto v = site_->Visitor();
  AskReset(v, "dev@example.com");
  auto keys = ResetKeys();
  ASSERT_EQ(keys.size(), 1u);
  const std::string token = LastToken();
  // The current password counts as history too. The refusal keeps the key, so the same token can
  // then set second-pass-2.
  auto reused = SetPassword(v, token, "first-pass-1");
  EXPECT_EQ(reused.status, 200);
  EXPECT_TRUE(Has(reused.body, "The new password was refused.")) << reused.body;
  EXPECT_EQ(ResetKeys().size(), 1u);
  EXPECT_EQ(SetPassword(v, token, "second-pass-2").status, 302);

  ASSERT_TRUE(LogsIn("second-pass-2"));
  // LogsIn discards its visitor, so a separate one signs in here and keeps its session for the
  // profile page.
  auto member = site_->Visitor();
  member.Get(site_->Root() + "login/");
  member.PostForm(site_->Root() + "login/",
                  {{"username", "dev@example.com"}, {"password", "second-pass-2"}});
  member.Get(site_->Root() + "member/profile/");
  // first-pass-1 is now one change back, within the history of 3, so the profile form refuses it
  // as the reset form did.
  auto again = member.PostForm(site_->Root() + "member/profile/",
                               {{"username", "dev@example.com"},
                                {"password", "first-pass-1"},
                                {"password_confirmation", "first-pass-1"}});
  EXPECT_TRUE(Has(again.body, "Error updating password")) << again.body;
  EXPECT_TRUE(LogsIn("second-pass-2"));
}

TEST_F(PortalPagesReset, ProfileKeepsAddressesNormalisedAndUnique) {
  Start();
  {
    auto other = site_->Visitor();
    ASSERT_EQ(site_->SignUp(other, "taken@example.com").status, 302);
  }
  auto v = site_->Visitor();
  v.Get(site_->Root() + "login/");
  ASSERT_EQ(v.PostForm(site_->Root() + "login/",
                       {{"username", "dev@example.com"}, {"password", "first-pass-1"}})
                .status,
            302);
  auto page = v.Get(site_->Root() + "member/profile/");
  ASSERT_EQ(page.status, 200) << page.body;
  // Posted by a signed-in visitor without the form token, so the 400 comes from the missing token
  // and not from a missing session.
  auto forged = v.PostForm(site_->Root() + "member/profile/", {{"username", "x@example.com"}},
                           /*with_token=*/false);
  EXPECT_EQ(forged.status, 400);
  struct Case {
    std::string username, expect;
  };
  const Case cases[] = {
      {"TAKEN@example.com", "This account already exists in this organisation"},
      {"   ", "No username field found, please fill in the username field"},
      {" New@Example.COM", "Your profile has been updated."},
  };
  for (const auto& c : cases) {
    v.Get(site_->Root() + "member/profile/");
    auto r = v.PostForm(site_->Root() + "member/profile/", {{"username", c.username}});
    EXPECT_TRUE(Has(r.body, c.expect)) << c.username << "\n" << r.body;
  }
  auto changed = Stored(site_->org(), "new@example.com");
  // Compares the field itself, so the saved spelling is checked even if the lookup ignores case.
  EXPECT_EQ(changed.Email, "new@example.com");
  EXPECT_EQ(Stored(site_->org(), "taken@example.com").Email, "taken@example.com");
}

TEST_F(PortalPagesReset, SingleSignOnTurnsAPortalNonceIntoASession) {
  Start();
  auto nonce_for = [&](const std::string& section) {
    auto r = site_->server().Call(
        "POST", "/admin/sso",
        R"({"ForSection":")" + section + R"(","OrgID":")" + site_->org() +
            R"(","EmailAddress":"sso@example.com","DisplayName":"Sso"})",
        {{"admin-auth", test_support::kPortalAdminSecret}});
    EXPECT_EQ(r.status, 200) << r.body;
    return record::ParseJson(r.body).value_or(record::Json()).value("Meta", "");
  };
  auto dev = Stored(site_->org(), "dev@example.com");
  const std::string portal_nonce = nonce_for("portal");
  ASSERT_FALSE(portal_nonce.empty());
  dev.Nonce = portal_nonce;
  ASSERT_TRUE(PortalDBHandler{}.Update(dev));

  auto v = site_->Visitor();
  auto in = v.Get(site_->Root() + "sso/?nonce=" + portal_nonce);
  EXPECT_EQ(in.status, 301) << in.body;
  EXPECT_EQ(in.Header("Location"), site_->Root() + "member/");
  EXPECT_EQ(v.Get(site_->Root() + "member/").status, 200);
  // No step registers this address through the sign-up form, so finding it shows that single
  // sign-on provides the record. Its nonce is blank once used.
  EXPECT_EQ(Stored(site_->org(), "sso@example.com").Nonce, "");

  const std::string dashboard_nonce = nonce_for("dashboard");
  auto changed = Stored(site_->org(), "sso@example.com");
  // With the dashboard nonce saved on the developer's own record, only its section stands between
  // it and a portal session.
  changed.Nonce = dashboard_nonce;
  ASSERT_TRUE(PortalDBHandler{}.Update(changed));
  // In turn: a nonce already used, one for the wrong section, none at all, and one this test never
  // requested. Each gets a new visitor, so an empty cookie proves that no session was opened.
  for (const std::string& query : {"?nonce=" + portal_nonce, "?nonce=" + dashboard_nonce,
                                   std::string(), std::string("?nonce=bm90LWEtbm9uY2U")}) {
    auto other = site_->Visitor();
    auto r = other.Get(site_->Root() + "sso/" + query);
    EXPECT_EQ(r.status, 200) << query;
    EXPECT_TRUE(Has(r.body, "Login failed")) << query;
    EXPECT_TRUE(other.Cookie(site_->org() + "_portal").empty()) << query;
  }
}

}  // namespace
}  // namespace orv
