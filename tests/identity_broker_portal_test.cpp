// The identity broker's portal sign-in through the running server: the broker reads, creates
// and replaces the developer through nested calls into the portal admin API, and the nonce it
// hands out ends at the portal's single sign-on page, which opens the developer's session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "lib/record/json.hpp"
#include "tests/fixture/portal_site.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/identitybroker/test_provider.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDBHandler;
using dashboard::portal::PortalDeveloper;
using test_support::HttpReply;
using test_support::PortalSite;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kPortalHost = "http://portal.test";

record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

class BrokerPortalSignIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::RegisterTestProviderKind(); }

  void SetUp() override {
    site_ = std::make_unique<PortalSite>(test_support::PortalSiteOptions{
        .edit = [this](config::Config& c) {
          c.OIB.Enabled = true;
          c.Audit.Enabled = true;
          c.Audit.Format = "json";
          c.Audit.DetailedRecording = true;
          c.Audit.Path = audit_dir_.path() + "/audit.log";
        }});
    auto made = site_->server().Call(
        "POST", "/admin/users/",
        R"({"first_name":"Ann","last_name":"Lee","email_address":"ann@org.test",)"
        R"("password":"Pa55word-long","org_id":")" + site_->org() +
            R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})",
        {{"admin-auth", test_support::kPortalAdminSecret}});
    key_ = Json(made).value("Message", "");
    ASSERT_EQ(key_.size(), 32u) << made.body;
    auto profile = site_->server().Call(
        "POST", "/api/oib/profiles",
        R"({"Name":"portal","ActionType":"GenerateOrLoginDeveloperProfile",)"
        R"("ProviderName":"TestProvider","ReturnURL":")" +
            std::string(kPortalHost) + site_->Root() + R"(sso/"})",
        {{"Authorization", key_}});
    profile_ = Json(profile).value("ID", "");
    ASSERT_EQ(profile_.size(), 48u) << profile.body;
  }

  // The provider's callback for the identity; the nonce of its redirect to the portal.
  std::string SignIn(const std::string& identity_query) {
    auto back = site_->server().Get("/auth/" + profile_ + "/testprov/callback?" + identity_query);
    EXPECT_EQ(back.status, 301) << back.body;
    const std::string location = back.Header("Location");
    const std::string prefix = std::string(kPortalHost) + site_->Root() + "sso/?nonce=";
    EXPECT_TRUE(location.starts_with(prefix)) << location << " " << back.body;
    return location.starts_with(prefix) ? location.substr(prefix.size()) : std::string();
  }

  // Follows the broker's redirect in a new browser: true when the portal session opened.
  bool OpensPortalSession(const std::string& nonce) {
    auto v = site_->Visitor();
    auto in = v.Get(site_->Root() + "sso/?nonce=" + nonce);
    EXPECT_EQ(in.status, 301) << in.body;
    EXPECT_EQ(in.Header("Location"), site_->Root() + "member/");
    return in.status == 301 && v.Get(site_->Root() + "member/").status == 200;
  }

  std::string AuditLog() const {
    std::ifstream in(audit_dir_.path() + "/audit.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  static PortalDeveloper BySSOKey(const std::string& sso_key) {
    PortalDeveloper dev = PortalDeveloper::New();
    EXPECT_TRUE(PortalDBHandler{}.GetOneBySearchParam({{"sso_key", sso_key}}, dev)) << sso_key;
    return dev;
  }

  test_support::TempDir audit_dir_;
  std::unique_ptr<PortalSite> site_;
  std::string key_;
  std::string profile_;
};

TEST_F(BrokerPortalSignIn, NewIdentityBecomesADeveloperOfTheProfilesOrganisation) {
  const std::string nonce = SignIn("uid=u1&email=new@dev.test");
  ASSERT_EQ(nonce.size(), 48u);
  PortalDeveloper made = BySSOKey("u1@testprov.com");
  EXPECT_EQ(made.OrgId, site_->org());
  EXPECT_EQ(made.Email, "new@dev.test");
  EXPECT_EQ(made.Nonce, nonce);
  EXPECT_FALSE(made.InActive);
  // A random password was set, hashed.
  EXPECT_FALSE(made.Password.empty());
  EXPECT_TRUE(made.Password.starts_with("$2")) << made.Password;

  EXPECT_TRUE(OpensPortalSession(nonce));
  EXPECT_EQ(BySSOKey("u1@testprov.com").Nonce, "");
  // A second sign-in of the same identity finds that developer: still one.
  const std::string again = SignIn("uid=u1&email=new@dev.test");
  EXPECT_EQ(BySSOKey("u1@testprov.com").Id, made.Id);
  EXPECT_EQ(BySSOKey("u1@testprov.com").Nonce, again);
  EXPECT_TRUE(OpensPortalSession(again));
}

TEST_F(BrokerPortalSignIn, KnownDeveloperKeepsKeysOAuthClientsFieldsAndPassword) {
  test_support::LogCapture log;
  auto v = site_->Visitor();
  ASSERT_EQ(site_->SignUp(v, "known@dev.test", "known-pass-1").status, 302);
  PortalDeveloper known;
  ASSERT_TRUE(known.GetByEmail(site_->org(), "known@dev.test"));
  const std::string policy = site_->StorePolicy("Gold", {});
  known.SSOKey = "u2@testprov.com";
  known.Keys = {{"key-1", {policy}}};
  known.Fields = {{"company", "Acme"}};
  dashboard::portal::PortalDeveloperOAuthClient client;
  client.ClientID = "client-1";
  client.ClientSecret = "client-secret-1";
  client.ClientRedirectURI = "http://app.test/cb";
  known.OauthClients = {{policy, {client}}};
  ASSERT_TRUE(PortalDBHandler{}.Update(known));
  const std::string password_hash = known.Password;

  const std::string nonce = SignIn("uid=u2&email=known@dev.test");
  ASSERT_EQ(nonce.size(), 48u);
  PortalDeveloper after = BySSOKey("u2@testprov.com");
  EXPECT_EQ(after.Id, known.Id);
  EXPECT_EQ(after.Nonce, nonce);
  EXPECT_EQ(after.Email, "known@dev.test");
  EXPECT_EQ(after.Password, password_hash);
  EXPECT_TRUE(after.IsPasswordValid("known-pass-1"));
  EXPECT_EQ(after.Keys, known.Keys);
  EXPECT_EQ(after.Fields, known.Fields);
  ASSERT_EQ(after.OauthClients[policy].size(), 1u);
  EXPECT_EQ(after.OauthClients[policy][0].ClientID, "client-1");
  EXPECT_EQ(after.OauthClients[policy][0].ClientSecret, "client-secret-1");
  EXPECT_EQ(after.OauthClients[policy][0].ClientRedirectURI, "http://app.test/cb");

  // The nested read and replace each left an audit line; no log shows the credential, the
  // nonce, the password hash or the OAuth client's secret.
  const std::string audit = AuditLog();
  EXPECT_THAT(audit, HasSubstr(R"("method":"GET","url":"/api/portal/developers/ssokey/\u003chidden\u003e")"));
  EXPECT_THAT(audit, HasSubstr(R"("method":"PUT","url":"/api/portal/developers/)" + known.Id.Hex() + "\""));
  std::string logs;
  for (const auto& line : log.Lines()) logs += line + "\n";
  EXPECT_THAT(logs, HasSubstr("Creating nonce"));  // the broker's lines were captured
  for (const std::string& secret : {key_, nonce, password_hash, std::string("client-secret-1")}) {
    EXPECT_THAT(audit, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(logs, Not(HasSubstr(secret))) << secret;
  }

  EXPECT_TRUE(OpensPortalSession(nonce));
  // The password still signs in through the form.
  auto form = site_->Visitor();
  form.Get(site_->Root() + "login/");
  EXPECT_EQ(form.PostForm(site_->Root() + "login/",
                          {{"username", "known@dev.test"}, {"password", "known-pass-1"}})
                .status,
            302);
}

// The portal refuses a developer without e-mail, so an identity the provider gave none is
// filed under its own address, the one its nonce carries; two such identities stay apart.
TEST_F(BrokerPortalSignIn, IdentityWithoutEmailGetsItsOwnAddress) {
  const std::string nonce = SignIn("uid=u9");
  ASSERT_EQ(nonce.size(), 48u);
  EXPECT_EQ(BySSOKey("u9@testprov.com").Email, "sso-u9@testprov.invalid");
  EXPECT_TRUE(OpensPortalSession(nonce));
  const std::string other = SignIn("uid=u.8");
  EXPECT_EQ(BySSOKey("u.8@testprov.com").Email, "sso-u_2e8@testprov.invalid");
  EXPECT_NE(BySSOKey("u.8@testprov.com").Id, BySSOKey("u9@testprov.com").Id);
  EXPECT_TRUE(OpensPortalSession(other));
}

// Developers are found by their identity, never by e-mail alone: an identity giving the e-mail
// of a developer who signed up through the form does not take that account over.
TEST_F(BrokerPortalSignIn, EmailOfAFormDeveloperDoesNotOpenThatAccount) {
  auto v = site_->Visitor();
  ASSERT_EQ(site_->SignUp(v, "form@dev.test", "known-pass-1").status, 302);
  auto back = site_->server().Get("/auth/" + profile_ + "/testprov/callback?uid=u4&email=form@dev.test");
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(back.body, "Login failed");
  PortalDeveloper form;
  ASSERT_TRUE(form.GetByEmail(site_->org(), "form@dev.test"));
  EXPECT_EQ(form.SSOKey, "");
  EXPECT_EQ(form.Nonce, "");
  EXPECT_TRUE(form.IsPasswordValid("known-pass-1"));
}

}  // namespace
}  // namespace orv
