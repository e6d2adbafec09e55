/*
 * Runs ADProvider against a real LDAP server that is started once for the whole suite. Direct and
 * Admin supply the two base configurations, which the cases then vary. Attempt initialises a fresh
 * provider from such a configuration and sends it one request; the outcome is read from the
 * response, from the users the recording handler collected and from the captured log. The last
 * test goes through the factory instead and sends no request.
 */
#include "identitybroker/providers/ad_provider.hpp"

#include <gtest/gtest.h>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/providerkinds/provider_factory.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "platform/ldap/client.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/identitybroker/memory_backend.hpp"
#include "tests/support/identitybroker/recording_handler.hpp"
#include "tests/support/slapd_server.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace http = platform::http;
using test_support::SlapdServer;

constexpr const char* kFailure = "https://portal.example/failed";

// The body is sent as given, without percent-encoding, so names and passwords in the cases must
// not contain characters that form decoding changes, such as "&", "+" or "%".
http::Request FormPost(std::string body) {
  http::Request r;
  r.method = "POST";
  r.target = r.path = "/auth/p1/ADProvider";
  r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::move(body);
  return r;
}

class ADProviderTest : public ::testing::Test {
 protected:
  // Starting a server for each test would be slow, so the tests share this one and must leave its
  // entries as they found them.
  static void SetUpTestSuite() { dir_ = new SlapdServer(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Direct mode: the user binds as uid=<name>,ou=people and reads its own entry.
  static record::Json Direct() {
    return {{"LDAPServer", "127.0.0.1"},
            {"LDAPPort", std::to_string(dir_->port())},
            {"LDAPUserDN", "uid=*USERNAME*,ou=people,dc=orv,dc=test"},
            {"FailureRedirect", kFailure}};
  }
  // Admin mode: the service account searches the people subtree for the uid.
  static record::Json Admin() {
    // LDAPUserDN stays in the copy, but with an administrator and a base DN set it decides neither
    // who binds nor where the search starts.
    auto c = Direct();
    c["LDAPAdminUser"] = SlapdServer::admin_dn();
    c["LDAPAdminPassword"] = SlapdServer::admin_password();
    c["LDAPBaseDN"] = SlapdServer::people();
    c["LDAPFilter"] = "(uid=*USERNAME*)";
    // Scope 2 searches the whole subtree. The default 0 would look at the people entry itself and
    // find no user beneath it.
    c["LDAPSearchScope"] = 2;
    return c;
  }

  // Runs one attempt; the answer is in w_.
  void Attempt(const record::Json& config, const http::Request& r) {
    // The provider lives for one attempt only; the handler is shared with the fixture, so the
    // users it recorded can be read afterwards.
    ADProvider provider;
    quelp::Profile profile;
    profile.ID = "p1";
    profile.OrgID = "org9";
    ASSERT_TRUE(provider.Init(handler_, profile, record::DumpJson(config)));
    // Clears the previous answer, so that a case in a loop cannot pass on what an earlier one
    // left.
    w_.Reset();
    provider.Handle(w_, r, {});
  }
  // A refusal means the redirect to the failure page and no user handed on. The list is emptied at
  // the end so that one wrong sign-in does not fail the later cases too.
  void ExpectRefused(const char* name) {
    EXPECT_EQ(w_.Status(), 301) << name;
    EXPECT_EQ(w_.Header().Get("Location"), kFailure) << name;
    EXPECT_TRUE(handler_->users.empty()) << name;
    handler_->users.clear();
  }

  static inline SlapdServer* dir_ = nullptr;
  std::shared_ptr<test_support::RecordingIdentityHandler> handler_ =
      std::make_shared<test_support::RecordingIdentityHandler>();
  http::Response w_;
  test_support::CapturedEntries log_{log::Get()};
};

TEST_F(ADProviderTest, DirectModeReadsTheUsersOwnEntry) {
  // No base DN, filter or scope is set, so the search reads just
  // "uid=alice,ou=people,dc=orv,dc=test" with the filter that accepts any entry.
  Attempt(Direct(), FormPost("username=alice&password=alice-pw"));
  EXPECT_EQ(w_.Body(), "signed in");
  ASSERT_EQ(handler_->users.size(), 1u);
  const auto& u = handler_->users[0];
  EXPECT_EQ(u.UserID, "alice");
  EXPECT_EQ(u.Provider, "ADProvider");
  EXPECT_EQ(u.Email, "alice@orv.test");
  EXPECT_EQ(u.FirstName, "Alice");
  EXPECT_EQ(u.LastName, "Archer");
  EXPECT_EQ(u.RawData.value("ou", ""), "admins") << "first value only";
  EXPECT_EQ(u.RawData.value("uid", ""), "alice");
  EXPECT_EQ(log_.AllText().find("alice-pw"), std::string::npos) << "password logged";
}

TEST_F(ADProviderTest, AdminModeFindsTheEntryAndBindsAsIt) {
  struct Case {
    const char* name;
    record::Json extra;
    std::string username, password;
    std::string user_id, email, first_name;
  };
  // The expected values follow getUserData. Asking only for uid and cn leaves mail and givenName
  // out of the answer, so alice gets the made-up address and an empty first name. The name "star*"
  // is escaped in the filter and so finds the one entry with a literal star.
  for (const auto& c : {
           Case{"mapped attributes", {}, "alice", "alice-pw", "alice", "alice@orv.test", "Alice"},
           Case{"no mail: made up", {}, "bob", "bob-pw", "bob", "bob@org9-adprovider.invalid", ""},
           Case{"user name with @ is the mail",
                {},
                "carol@example.org",
                "carol-pw",
                "carol@example.org",
                "carol@example.org",
                ""},
           Case{"slug changes only the id",
                {{"SlugifyUserName", true}},
                "carol@example.org",
                "carol-pw",
                "carol-example-org",
                "carol@example.org",
                ""},
           Case{"attributes without the mapped ones",
                {{"LDAPAttributes", {"uid", "cn"}}},
                "alice",
                "alice-pw",
                "alice",
                "alice@org9-adprovider.invalid",
                ""},
           Case{"a star in the name matches itself",
                {},
                "star*",
                "star-pw",
                "star*",
                "star*@org9-adprovider.invalid",
                ""},
       }) {
    auto config = Admin();
    // A case written with `{}` holds a JSON null, and update accepts only an object.
    if (c.extra.is_object()) config.update(c.extra);
    Attempt(config, FormPost("username=" + c.username + "&password=" + c.password));
    ASSERT_EQ(handler_->users.size(), 1u) << c.name << ": " << log_.AllText();
    const auto& u = handler_->users[0];
    EXPECT_EQ(u.UserID, c.user_id) << c.name;
    EXPECT_EQ(u.Email, c.email) << c.name;
    EXPECT_EQ(u.FirstName, c.first_name) << c.name;
    // Each case expects exactly one recorded user, so the list must start empty.
    handler_->users.clear();
  }
}

TEST_F(ADProviderTest, EveryFailureRedirects) {
  // The decoded text has two colons, so it does not split cleanly into a name and a password; the
  // case expects it to be treated like empty credentials.
  const std::string basic_colon = "Basic " + base64::StdEncode("alice:alice-pw:x");
  struct Case {
    const char* name;
    record::Json config;
    http::Request request;
    const char* logged;
  };
  // Takes the configuration by value, so each case changes a copy of its own.
  auto with = [](record::Json c, record::Json extra) {
    c.update(extra);
    return c;
  };
  // The body is empty and valid credentials stand only in the URL, so a sign-in here would mean
  // that the query string is being read.
  auto query_only = FormPost("");
  query_only.target = "/auth/p1/ADProvider?username=alice&password=alice-pw";
  query_only.raw_query = "username=alice&password=alice-pw";
  // The form holds valid credentials as well, which shows that a rejected Basic header does not
  // fall back to the body.
  auto colon_header = FormPost("username=alice&password=alice-pw");
  colon_header.headers.Set("Authorization", basic_colon);
  // The expected log text shows which step refused. A wrong service password fails Handle's first
  // bind, while a wrong user password in admin mode gets as far as the second bind and reads
  // "Password not matched". The name "alice)(uid=*" would close the filter's parenthesis and add a
  // condition if it were not escaped.
  for (const auto& c : {
           Case{"wrong password, direct", Direct(), FormPost("username=alice&password=no"),
                "Bind failed for user"},
           Case{"wrong password, admin", Admin(), FormPost("username=alice&password=no"),
                "Password not matched"},
           Case{"wrong service password", with(Admin(), {{"LDAPAdminPassword", "no"}}),
                FormPost("username=alice&password=alice-pw"), "Bind failed for user"},
           Case{"filter matching two entries",
                with(Admin(), {{"LDAPFilter", "(departmentNumber=eng)"}}),
                FormPost("username=alice&password=alice-pw"), "Filter matched multiple users"},
           Case{"star matches only itself", Admin(), FormPost("username=*&password=alice-pw"),
                "No users match given filter: (uid=\\2a)"},
           Case{"parentheses match only themselves", Admin(),
                FormPost("username=alice)(uid=*&password=alice-pw"), "No users match"},
           Case{"empty password", Direct(), FormPost("username=alice&password="),
                "Login attempt with empty username or password"},
           Case{"credentials in the query string", Direct(), query_only,
                "Login attempt with empty username or password"},
           Case{"Basic header wanted, none sent", with(Direct(), {{"GetAuthFromBAHeader", true}}),
                FormPost("username=alice&password=alice-pw"),
                "Login attempt with empty username or password"},
           Case{"Basic password with a colon", with(Direct(), {{"GetAuthFromBAHeader", true}}),
                colon_header, "Login attempt with empty username or password"},
           Case{"directory down",
                with(Direct(), {{"LDAPPort", std::to_string(test_support::FreeLoopbackPort())}}),
                FormPost("username=alice&password=alice-pw"), "Failed to dial"},
           Case{"bad search scope", with(Admin(), {{"LDAPSearchScope", 7}}),
                FormPost("username=alice&password=alice-pw"), "Failure in search"},
       }) {
    // A new capture for each case, so that a message logged by an earlier case cannot satisfy this
    // one.
    test_support::CapturedEntries log(log::Get());
    Attempt(c.config, c.request);
    ExpectRefused(c.name);
    EXPECT_NE(log.AllText().find(c.logged), std::string::npos) << c.name << ":\n" << log.AllText();
  }
}

TEST_F(ADProviderTest, BasicHeaderAndLdaps) {
  auto config = Direct();
  config["GetAuthFromBAHeader"] = true;
  config["LDAPUseSSL"] = true;
  config["LDAPPort"] = std::to_string(dir_->tls_port());
  ASSERT_TRUE(platform::ldap::SetTrustedCAFile(dir_->tls().ca_cert));
  // The form and the header name different users; getting bob proves that the header was used and
  // the form ignored.
  auto r = FormPost("username=mallory&password=x");
  r.headers.Set("Authorization", "Basic " + base64::StdEncode("bob:bob-pw"));
  Attempt(config, r);
  // Cleared before the assertions below, because a failed ASSERT leaves the test at once and the
  // trusted file would stay set for later tests.
  ASSERT_TRUE(platform::ldap::SetTrustedCAFile(""));
  ASSERT_EQ(handler_->users.size(), 1u) << log_.AllText();
  EXPECT_EQ(handler_->users[0].UserID, "bob");
}

TEST_F(ADProviderTest, FactoryBuildsTheKindAndRefusesWrongTypes) {
  quelp::Profile p;
  p.ID = "p1";
  p.ProviderName = "ADProvider";
  p.ActionType = std::string(quelp::kGenerateOrLoginUserProfile);
  p.ProviderConfig = Direct();
  auto cache = std::make_shared<test_support::MemoryBackend>();
  auto built = GetProfileProvider(p, orvapi::OrvAPI{}, cache);
  ASSERT_FALSE(built.error) << built.error->message;
  EXPECT_EQ(built.provider->Name(), "ADProvider");
  EXPECT_EQ(built.provider->ProviderType(), "passthrough");
  // The number is now a JSON string, which Init refuses to read into an int field; the factory
  // passes that error on.
  p.ProviderConfig["LDAPSearchScope"] = "2";
  EXPECT_TRUE(GetProfileProvider(p, orvapi::OrvAPI{}, cache).error);
}

}  // namespace
}  // namespace orv::identitybroker::providers
