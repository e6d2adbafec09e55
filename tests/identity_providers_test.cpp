// The four provider kinds through the server's own "/auth" routes: a real slapd, loopback
// stand-ins for the OpenID Connect provider, the upstream check and the SAML IdP, a real Redis
// and the embedded store. Each sign-in ends in the identity action's redirect with a nonce
// that opens a dashboard session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "dashboard/services/mongo.hpp"
#include "dashboard/services/organisation_generation.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/sso/api/profile_generation.hpp"
#include "dashboard/users/store_access.hpp"
#include "identitybroker/backends/mongo_backend.hpp"
#include "identitybroker/providerkinds/saml_home.hpp"
#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/http/message/url.hpp"
#include "platform/oauthclient/oidc.hpp"
#include "platform/saml/deflate.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/identitybroker/oidc_fake.hpp"
#include "tests/support/identitybroker/saml_idp.hpp"
#include "tests/support/slapd_server.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;
using Json = record::Json;

constexpr const char* kSecret = "providers-server-admin-secret";
// Successful sign-ins are redirected here with "?nonce=" appended. ExpectSession then requests the
// same path, "/quelp", from the test server itself, so the host name only has to match as text.
constexpr const char* kReturn = "http://dash.test/quelp";
constexpr const char* kFailed = "http://dash.test/failed";

// Runs during static initialisation, before gtest starts a test, so the key is in the environment
// by the time SetUp builds a server. The final 0 tells setenv to keep a value that is already set.
const bool kLoginKeySet = [] {
  ::setenv("ORV_IB_SESSION_SECRET", "providers-server-login-key", 0);
  return true;
}();

// A body that is not JSON gives a default Json rather than a failure here, so callers that need to
// explain a failure print the raw body themselves.
Json JsonOf(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : Json();
}

std::string QueryOf(std::string_view url, const char* key) {
  auto values = platform::http::ParseQuery(url.substr(url.find('?') + 1));
  auto it = values.find(key);
  return it == values.end() ? "" : it->second.front();
}

// Every test gets a server of its own with one organisation and one admin user in it. The tests
// create profiles with that user's key, sign in through "/auth/<profile id>/...", and judge the
// outcome by the redirect. Directories and identity providers are locals of the test body, so they
// are gone before the server is.
class ProvidersServer : public ::testing::Test {
 protected:
  // The order is fixed: the user's body needs the organisation's id, and the profile calls need
  // the key that creating the user returns. Nothing is asserted here, so a failed set-up first
  // shows in Profile, which expects an id.
  void SetUp() override {
    server_ = std::make_unique<DashboardFixture>(
        test_support::DashboardOptions{.edit = [](config::Config& c) {
          c.AdminSecret = kSecret;
          c.OIB.Enabled = true;
        }});
    auto org = JsonOf(server_->Call("POST", "/admin/organisations/",
                                    R"({"owner_name":"Acme","sso_enabled":true})", Admin()));
    org_ = org.value("Meta", "");
    auto user = server_->Call(
        "POST", "/admin/users/",
        R"({"first_name":"Ann","last_name":"Lee","email_address":"ann@a.test","password":"Pa55word-long","org_id":")" +
            org_ + R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})",
        Admin());
    // The same string serves as the Authorization header of the profile API and as the Redis key
    // of the credential's session, which one test below removes and puts back.
    key_ = JsonOf(user).value("Message", "");
  }

  static Headers Admin() { return {{"admin-auth", kSecret}}; }

  // A direct-mode LDAP configuration for the directory: users bind by their own DN.
  static Json DirectLdap(const test_support::SlapdServer& directory) {
    // The submitted user name takes the place of *USERNAME*, so alice binds as
    // "uid=alice,ou=people,dc=orv,dc=test". The port is passed as a string, and the tests that
    // overwrite it keep that form.
    return {{"LDAPServer", "127.0.0.1"},
            {"LDAPPort", std::to_string(directory.port())},
            {"LDAPUserDN", "uid=*USERNAME*,ou=people,dc=orv,dc=test"},
            {"FailureRedirect", kFailed}};
  }
  // The same in admin mode: the service account searches the people for the user first.
  static Json AdminLdap(const test_support::SlapdServer& directory) {
    // Starts from the direct configuration, so the port, the user DN template and the failure page
    // stay the same in both modes, and a differing result comes from the service account settings
    // alone.
    Json admin = DirectLdap(directory);
    admin["LDAPAdminUser"] = test_support::SlapdServer::admin_dn();
    admin["LDAPAdminPassword"] = test_support::SlapdServer::admin_password();
    admin["LDAPBaseDN"] = "ou=people,dc=orv,dc=test";
    admin["LDAPFilter"] = "(uid=*USERNAME*)";
    admin["LDAPSearchScope"] = 2;
    return admin;
  }

  // A dashboard sign-in profile of the kind with the configuration; its id.
  std::string Profile(const char* kind, const Json& config, const Json& constraints = Json()) {
    Json body = {{"Name", "p"},
                 {"ActionType", "GenerateOrLoginUserProfile"},
                 {"ProviderName", kind},
                 {"ProviderConfig", config},
                 {"ReturnURL", kReturn}};
    // Left out of the body altogether when the caller gave none, so a profile without constraints
    // is not the same request as one with a null in that field.
    if (!constraints.is_null()) body["ProviderConstraints"] = constraints;
    auto made = server_->Call("POST", "/api/oib/profiles", record::DumpJson(body),
                              {{"Authorization", key_}});
    const std::string id = JsonOf(made).value("ID", "");
    // An EXPECT, because gtest's ASSERT macros only work in functions returning void. After a
    // failure the caller goes on with an empty id, and made.body in the message is what explains
    // the later errors.
    EXPECT_FALSE(id.empty()) << made.body;
    return id;
  }

  // A sign-in's final redirect opens a dashboard session with its nonce.
  void ExpectSession(const HttpReply& reply) {
    // Failed sign-ins also answer 301 in several tests, so the status alone proves nothing: the
    // prefix of Location tells a session from the failure page. An ASSERT here leaves only this
    // helper, and the calling test carries on.
    ASSERT_EQ(reply.status, 301) << reply.body;
    const std::string location = reply.Header("Location");
    ASSERT_TRUE(location.starts_with(std::string(kReturn) + "?nonce=")) << location;
    auto session = server_->Get("/quelp?nonce=" + QueryOf(location, "nonce"));
    EXPECT_EQ(session.status, 301);
    EXPECT_FALSE(session.SetCookieValue("authorisation").empty());
  }

  // The headers are taken by value so that the content type can be added without touching the
  // caller's list. The body is sent as given, so values with reserved characters must be escaped
  // beforehand.
  HttpReply PostForm(const std::string& path, const std::string& body, Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return server_->Call("POST", path, body, headers);
  }

  std::unique_ptr<DashboardFixture> server_;
  std::string org_, key_;
};

TEST_F(ProvidersServer, LdapSignInAndItsFailures) {
  test_support::SlapdServer directory;
  Json config = {{"LDAPServer", "127.0.0.1"},
                 {"LDAPPort", std::to_string(directory.port())},
                 {"LDAPUserDN", "uid=*USERNAME*,ou=people,dc=orv,dc=test"},
                 {"FailureRedirect", kFailed}};
  const std::string id = Profile("ADProvider", config);
  ExpectSession(PostForm("/auth/" + id + "/ADProvider", "username=alice&password=alice-pw"));

  // Only the password differs from the sign-in above, so the redirect to the failure page is down
  // to the refused bind.
  auto wrong = PostForm("/auth/" + id + "/ADProvider", "username=alice&password=nope");
  EXPECT_EQ(wrong.status, 301);
  EXPECT_EQ(wrong.Header("Location"), kFailed);

  // Points a second profile at a port with no directory behind it. Changing the local config does
  // not affect the first profile, which was already stored.
  config["LDAPPort"] = std::to_string(test_support::FreeLoopbackPort());
  const std::string down = Profile("ADProvider", config);
  auto unreachable = PostForm("/auth/" + down + "/ADProvider", "username=alice&password=alice-pw");
  EXPECT_EQ(unreachable.status, 301);
  EXPECT_EQ(unreachable.Header("Location"), kFailed);

  // Basic headers of every broken shape: each answered, the server still up.
  config["GetAuthFromBAHeader"] = true;
  // The port must go back to the real directory first. With the closed port still in place, each
  // header below would end at the failure page whatever its shape, and the loop would prove
  // nothing.
  config["LDAPPort"] = std::to_string(directory.port());
  const std::string basic = Profile("ADProvider", config);
  // The shapes are a scheme without credentials, two spaces after the scheme, a third word, text
  // that is not base64, and "alice:alice-pw:x", which has a second colon. The form body is empty,
  // so the header is the only place credentials could come from.
  for (const std::string& header :
       {std::string("Basic"), "Basic  " + base64::StdEncode("alice:alice-pw"),
        "Basic " + base64::StdEncode("alice:alice-pw") + " extra", std::string("Basic !!!"),
        "Basic " + base64::StdEncode("alice:alice-pw:x")}) {
    auto reply =
        server_->Call("POST", "/auth/" + basic + "/ADProvider", "", {{"Authorization", header}});
    EXPECT_EQ(reply.status, 301) << header;
    EXPECT_EQ(reply.Header("Location"), kFailed) << header;
  }
  // A well-formed header on the same profile signs bob in, which shows that the refusals above
  // came from the headers and not from the profile.
  ExpectSession(server_->Call("POST", "/auth/" + basic + "/ADProvider", "",
                              {{"Authorization", "Basic " + base64::StdEncode("bob:bob-pw")}}));
}

// "User bind successful" is logged only for a user whose own bind succeeded, also when a
// service account searches for the user first.
TEST_F(ProvidersServer, LdapLogsABindOnlyForTheUsersOwnBind) {
  test_support::SlapdServer directory;
  const std::string direct_id = Profile("ADProvider", DirectLdap(directory));
  const std::string admin_id = Profile("ADProvider", AdminLdap(directory));
  struct Case {
    std::string profile, form;
    bool signs_in;
  };
  // The two admin rows that fail differ in how far they get: alice is in the directory but her own
  // bind is refused, while nobody is not there to be found. In both, the service account's bind
  // succeeds and must not be logged as a user's.
  const Case cases[] = {
      {direct_id, "username=alice&password=alice-pw", true},
      {direct_id, "username=alice&password=nope", false},
      {admin_id, "username=alice&password=alice-pw", true},
      {admin_id, "username=alice&password=nope", false},
      {admin_id, "username=nobody&password=nope", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile + " " + c.form);
    // Created anew for each row, so the count below covers this one sign-in. Exactly one line is
    // expected on success, also in admin mode, where the service account binds as well.
    test_support::LogCapture log;
    auto reply = PostForm("/auth/" + c.profile + "/ADProvider", c.form);
    if (c.signs_in) {
      ExpectSession(reply);
    } else {
      EXPECT_EQ(reply.Header("Location"), kFailed);
    }
    EXPECT_EQ(log.Matching("User bind successful").size(), c.signs_in ? 1u : 0u);
  }
}

// Every profile write shows on the very next sign-in, though the sign-in before it was made
// with the profile as it stood: each row changes the profile and signs in twice.
TEST_F(ProvidersServer, LdapSignInSeesEachProfileWriteAtOnce) {
  test_support::SlapdServer directory;
  const Json good = DirectLdap(directory);
  const Json admin = AdminLdap(directory);
  // Each variant is a copy with a single setting changed, so a row's answer can be put down to
  // that setting.
  Json wrong_admin_password = admin;
  wrong_admin_password["LDAPAdminPassword"] = "not-the-admin-password";
  Json cn_template = good;
  cn_template["LDAPUserDN"] = "cn=*USERNAME*,ou=people,dc=orv,dc=test";
  Json closed_port = good;
  closed_port["LDAPPort"] = std::to_string(test_support::FreeLoopbackPort());
  // Built on the closed port on purpose: the failure page is only visible when the sign-in fails,
  // so with a working directory a stale FailureRedirect would go unnoticed.
  Json other_failure_page = closed_port;
  other_failure_page["FailureRedirect"] = "http://dash.test/elsewhere";
  const Json closed_upstream = {
      {"TargetHost", "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort())}};

  const std::string id = Profile("ADProvider", good);
  const std::string path = "/auth/" + id + "/ADProvider";
  // What a sign-in must answer after a change. The first three all have status 301 and differ in
  // Location; the rest are told apart by status and body.
  enum class Answer { kSession, kFailurePage, kElsewhere, kProxyRefusal, kNoProvider, kNoProfile };
  struct Case {
    const char* change;
    const char* kind;
    Json config;
    Answer answer;
  };
  // The rows are applied in order to one and the same profile. Broken settings alternate with
  // working ones, so a provider kept too long shows either as a session that should have failed or
  // as a failure that should have been a session. Deletion comes last because the other rows need
  // the profile to exist; its null kind selects the DELETE branch.
  const Case cases[] = {
      {"the DN template names an attribute alice cannot bind by", "ADProvider", cn_template,
       Answer::kFailurePage},
      {"the DN template back", "ADProvider", good, Answer::kSession},
      {"a service account with a wrong password", "ADProvider", wrong_admin_password,
       Answer::kFailurePage},
      {"the service account's right password", "ADProvider", admin, Answer::kSession},
      {"a port nothing listens on", "ADProvider", closed_port, Answer::kFailurePage},
      {"another failure page", "ADProvider", other_failure_page, Answer::kElsewhere},
      {"the directory back", "ADProvider", good, Answer::kSession},
      {"the upstream-check kind", "ProxyProvider", closed_upstream, Answer::kProxyRefusal},
      {"a kind that does not exist", "NoSuchProvider", good, Answer::kNoProvider},
      {"the LDAP kind again", "ADProvider", good, Answer::kSession},
      {"the profile deleted", nullptr, Json(), Answer::kNoProfile},
  };
  // Signs in once before the first change, so that even the first row meets a server that has
  // already used this profile.
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    if (c.kind) {
      Json body = {{"Name", "p"},
                   {"ActionType", "GenerateOrLoginUserProfile"},
                   {"ProviderName", c.kind},
                   {"ProviderConfig", c.config},
                   {"ReturnURL", kReturn}};
      // The write succeeds even for the kind that does not exist. That mistake only comes to light
      // at the sign-in, as the 400 expected under kNoProvider.
      ASSERT_EQ(server_->Call("PUT", "/api/oib/profiles/" + id, record::DumpJson(body),
                              {{"Authorization", key_}})
                    .status,
                200);
    } else {
      ASSERT_EQ(server_->Call("DELETE", "/api/oib/profiles/" + id, "", {{"Authorization", key_}})
                    .status,
                200);
    }
    // The first attempt shows that the change is seen at once, the second that what the first one
    // left behind is right too.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto reply = PostForm(path, "username=alice&password=alice-pw");
      switch (c.answer) {
        case Answer::kSession:
          ExpectSession(reply);
          break;
        case Answer::kFailurePage:
          EXPECT_EQ(reply.status, 301);
          EXPECT_EQ(reply.Header("Location"), kFailed);
          break;
        case Answer::kElsewhere:
          EXPECT_EQ(reply.status, 301);
          EXPECT_EQ(reply.Header("Location"), "http://dash.test/elsewhere");
          break;
        case Answer::kProxyRefusal:
          EXPECT_EQ(reply.status, 401);
          EXPECT_EQ(reply.body, "Authentication Failed");
          break;
        case Answer::kNoProvider:
          EXPECT_EQ(reply.status, 400);
          EXPECT_NE(reply.body.find("Could not initialise provider"), std::string::npos);
          break;
        case Answer::kNoProfile:
          EXPECT_EQ(reply.status, 404);
          EXPECT_NE(reply.body.find("Profile " + id + " not found"), std::string::npos);
          break;
      }
    }
  }
}

// A profile written by another server process (straight to the shared store, then the shared
// generation raised, as that process's write route does) shows on the next sign-in here.
TEST_F(ProvidersServer, LdapSignInSeesAProfileWrittenByAnotherServer) {
  test_support::SlapdServer directory;
  const std::string id = Profile("ADProvider", DirectLdap(directory));
  const std::string path = "/auth/" + id + "/ADProvider";
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));

  // Opened on the profiles collection directly, so the server's own write route takes no part in
  // the change.
  identitybroker::backends::MongoBackend store(
      dashboard::services::Store().DB(),
      std::string(identitybroker::backends::ProfilesCollectionName));
  identitybroker::quelp::Profile profile;
  // Reads the stored profile first, so that writing it back changes the DN template and leaves the
  // other fields as they were.
  ASSERT_TRUE(store.GetKey(id, org_, profile));
  profile.ProviderConfig["LDAPUserDN"] = "cn=*USERNAME*,ou=people,dc=orv,dc=test";
  ASSERT_TRUE(store.SetKey(id, org_, profile));
  // Raised only after the write, so that whoever sees the new generation also finds the changed
  // profile. The other way round, a sign-in in between could read the old profile and keep it as
  // current.
  ASSERT_TRUE(dashboard::services::RedisConn.IncrementKey(
      std::string(dashboard::sso::api::kProfileGenerationKey), 0));

  // The password is still right; only the new "cn=" template makes the bind fail. A session here
  // would mean that the old profile was still in use.
  auto reply = PostForm(path, "username=alice&password=alice-pw");
  EXPECT_EQ(reply.status, 301);
  EXPECT_EQ(reply.Header("Location"), kFailed);
}

// The session of the profile's credential is read for every sign-in, also when a provider is
// kept: once the credential's session is gone, the next sign-in makes no nonce, and once it is
// back, the next one does.
TEST_F(ProvidersServer, LdapSignInReadsTheCredentialsSessionEveryTime) {
  test_support::SlapdServer directory;
  const std::string id = Profile("ADProvider", DirectLdap(directory));
  const std::string path = "/auth/" + id + "/ADProvider";
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));

  // The session is saved before it is deleted, so the very same value can be put back below.
  // Neither the profile nor the directory changes, which leaves the credential's session as the
  // only cause of the refusal.
  auto stored = dashboard::services::RedisConn.GetKey(key_);
  ASSERT_TRUE(stored) << stored.error().message;
  ASSERT_TRUE(dashboard::services::RedisConn.DeleteKey(key_));
  auto refused = PostForm(path, "username=alice&password=alice-pw");
  // The refusal is not the LDAP failure page: alice's bind is still good, and it is the step after
  // it, making the nonce, that fails with "Login failed".
  EXPECT_EQ(refused.Header("Location").find("nonce="), std::string::npos) << refused.status;
  EXPECT_NE(refused.body.find("Login failed"), std::string::npos) << refused.body;

  ASSERT_TRUE(dashboard::services::RedisConn.SetKey(key_, *stored, 0));
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
}

// The sign-in's nonce check keeps what it read of the organisation, yet a deletion of the
// organisation (through the admin API, or by another server: straight from the shared store,
// then the shared generation raised) refuses the very next sign-in, and the organisation
// imported again under its id lets the next one in. Two sign-ins after each change.
TEST_F(ProvidersServer, LdapSignInSeesEachOrganisationWriteAtOnce) {
  test_support::SlapdServer directory;
  const std::string id = Profile("ADProvider", DirectLdap(directory));
  const std::string path = "/auth/" + id + "/ADProvider";
  // Imports under the old id, because the profile and its user still refer to org_; an
  // organisation with a new id would not bring them back.
  auto import_again = [this] {
    auto imported = server_->Call("POST", "/admin/organisations/import",
                                  R"({"id":")" + org_ + R"(","owner_name":"Acme","sso_enabled":true})",
                                  Admin());
    ASSERT_EQ(imported.status, 200) << imported.body;
  };
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool signs_in;
  };
  const Case cases[] = {
      {"deleted through the admin API",
       [this] {
         ASSERT_EQ(server_->Call("DELETE", "/admin/organisations/" + org_, "", Admin()).status,
                   200);
       },
       false},
      {"imported again", import_again, true},
      {"deleted by another server",
       [this] {
         // Deletes the document in the store itself, so the server's admin route gets no chance to
         // notice. The server can learn of it only through the generation raised afterwards, which
         // again has to follow the write.
         auto coll =
             dashboard::services::OpenCollection(dashboard::users::kOrganisationsCollection);
         ASSERT_TRUE(coll);
         ASSERT_TRUE((*coll)->DeleteOne(
             platform::docstore::Document{{"_id", *record::ObjectId::FromHex(org_)}}));
         ASSERT_TRUE(dashboard::services::RedisConn.IncrementKey(
             std::string(dashboard::services::kOrganisationGenerationKey), 0));
       },
       false},
      {"imported again after that", import_again, true},
  };
  // Two sign-ins before any change give the nonce check the chance to keep the organisation;
  // without them the first deletion would not test a kept copy.
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // An ASSERT that fails inside apply ends only that lambda. The sign-ins below still run, so
    // look at the first failure under this trace.
    c.apply();
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto reply = PostForm(path, "username=alice&password=alice-pw");
      if (c.signs_in) {
        ExpectSession(reply);
      } else {
        EXPECT_EQ(reply.Header("Location").find("nonce="), std::string::npos) << reply.status;
        EXPECT_NE(reply.body.find("Login failed"), std::string::npos) << reply.body;
      }
    }
  }
}

// One kept provider serves sign-ins at once: each gets its own connection, its own user and
// its own nonce, the right and the wrong password each answered as alone.
TEST_F(ProvidersServer, LdapSignInsAtOnceShareTheKeptProvider) {
  test_support::SlapdServer directory;
  const std::string id = Profile("ADProvider", DirectLdap(directory));
  const std::string path = "/auth/" + id + "/ADProvider";
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
  constexpr int kThreads = 8, kEach = 6;
  // One list per thread, all created before the threads start. Each thread appends only to its own
  // list, so no lock is needed, and the outer vector never moves while they run.
  std::vector<std::vector<std::string>> locations(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop goes on changing t while earlier
    // threads are running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Where t + i is divisible by 3, bob tries alice's password; otherwise even threads sign
        // in as alice and odd ones as bob. Thread 1 therefore signs bob in at i = 0 and is refused
        // at i = 2. Since the wrong password is another user's right one, a mix-up between
        // simultaneous sign-ins would show.
        const char* form = (t + i) % 3 == 0 ? "username=bob&password=alice-pw"
                           : t % 2 == 0     ? "username=alice&password=alice-pw"
                                            : "username=bob&password=bob-pw";
        locations[t].push_back(PostForm(path, form).Header("Location"));
      }
    });
  }
  // The lists may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  std::set<std::string> nonces;
  std::size_t signed_in = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(i));
      const std::string& location = locations[t][i];
      // The same rule as in the threads. Six consecutive values of i hold two multiples of 3 for
      // each t, so 16 of the 48 attempts are refused and 32 must have signed in.
      if ((t + i) % 3 == 0) {
        EXPECT_EQ(location, kFailed);
        continue;
      }
      ++signed_in;
      ASSERT_TRUE(location.starts_with(std::string(kReturn) + "?nonce=")) << location;
      const std::string nonce = QueryOf(location, "nonce");
      nonces.insert(nonce);
      // The nonce stands for the user of its own attempt.
      auto handed_over = dashboard::services::NonceConn.GetKey(nonce);
      ASSERT_TRUE(handed_over) << handed_over.error().message;
      auto data = record::ParseJson(*handed_over);
      ASSERT_TRUE(data && data->is_object()) << *handed_over;
      EXPECT_EQ(data->value("EmailAddress", ""),
                t % 2 == 0 ? "alice@orv.test" : "bob@" + org_ + "-adprovider.invalid");
    }
  }
  // The set drops duplicates, so a nonce handed to two sign-ins would leave it smaller than the
  // count.
  EXPECT_EQ(nonces.size(), signed_in);
}

// Redis stopped (gracefully or killed) and started again from its saved data between two
// sign-ins: the server's idle connections to it are closed, and the next sign-in is still
// answered in full.
TEST_F(ProvidersServer, LdapSignInAfterRedisRestarted) {
  test_support::SlapdServer directory;
  const std::string path = "/auth/" + Profile("ADProvider", DirectLdap(directory)) + "/ADProvider";
  ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
  for (bool graceful : {true, false}) {
    SCOPED_TRACE(graceful ? "stopped" : "killed");
    // SAVE writes the data to disk before it returns. A killed Redis writes nothing on its way
    // out, so without this the credential's session could be missing after the restart and the
    // sign-in would fail for a different reason.
    server_->redis().Command({"SAVE"});
    graceful ? server_->redis().Stop() : server_->redis().Kill();
    server_->redis().Start();
    // The first sign-in after the restart is the one that meets the closed connections. Bob's then
    // shows that the server has settled for another user too.
    ExpectSession(PostForm(path, "username=alice&password=alice-pw"));
    ExpectSession(PostForm(path, "username=bob&password=bob-pw"));
  }
}

TEST_F(ProvidersServer, ProxySignInForwardsNoSession) {
  // Anything but POST "/check/" gets a 404, so a sign-in that called a wrong path would not pass
  // the check. The profile's TargetHost has no trailing slash, yet the request is expected to
  // arrive with one.
  test_support::HttpStub upstream({.status = 404, .body = ""});
  upstream.On("POST", "/check/", {.body = R"({"user":{"name":"pat"}})"});
  const std::string id = Profile("ProxyProvider", {{"TargetHost", upstream.url() + "/check"},
                                                   {"OKCode", 200},
                                                   {"OKRegex", "\"name\""},
                                                   {"ResponseIsJson", true},
                                                   {"UsernameField", "user.name"}});
  // The request carries both a dashboard cookie and Basic credentials. The upstream needs the
  // credentials to judge the user but must not see the browser's session, which is what the checks
  // on the recorded request establish.
  ExpectSession(server_->Call("POST", "/auth/" + id + "/ProxyProvider", "{}",
                              {{"Cookie", "authorisation=browser-session"},
                               {"Authorization", "Basic " + base64::StdEncode("pat:pw")}}));
  auto sent = upstream.Requests().at(0);
  EXPECT_EQ(sent.Path(), "/check/");
  EXPECT_FALSE(sent.HasHeader("Cookie"));
  EXPECT_EQ(sent.Header("Authorization"), "Basic " + base64::StdEncode("pat:pw"));

  const std::string closed = Profile(
      "ProxyProvider",
      {{"TargetHost", "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort())}});
  auto refused = server_->Call("POST", "/auth/" + closed + "/ProxyProvider", "{}");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "Authentication Failed");

  // A pattern that does not compile refuses the sign-in with 401, like a failed check, whereas a
  // TargetHost of the wrong JSON type below stops the provider from being set up at all and gives
  // 400.
  auto bad_regex = Profile("ProxyProvider",
                           {{"TargetHost", upstream.url() + "/check"}, {"OKRegex", "(unclosed"}});
  EXPECT_EQ(server_->Call("POST", "/auth/" + bad_regex + "/ProxyProvider", "{}").status, 401);
  auto wrong_types = Profile("ProxyProvider", {{"TargetHost", 7}});
  auto reply = server_->Call("POST", "/auth/" + wrong_types + "/ProxyProvider", "{}");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("Could not initialise provider"), std::string::npos);
}

TEST_F(ProvidersServer, OpenIDConnectRoundTripAndRefusals) {
  // The discovery cache outlives a single test. Clearing it makes the server read the document of
  // this test's own provider and not one kept from an earlier test.
  platform::oauthclient::ClearDiscoveryCache();
  test_support::OidcFake idp;
  // The doubled braces make UseProviders a list holding one object, which is why the broken copy
  // further down can reach it as element 0.
  const Json config = {{"UseProviders",
                        {{{"Name", "openid-connect"},
                          {"Key", "client-1"},
                          {"Secret", "s"},
                          {"DiscoverURL", idp.discovery_url()}}}},
                       {"CallbackBaseURL", "http://sso.test"}};
  const std::string id = Profile("SocialProvider", config);
  auto unknown = server_->Get("/auth/" + id + "/gitlab");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"Status":"error","Error":"no provider for gitlab exists"})");

  auto begun = server_->Get("/auth/" + id + "/openid-connect");
  ASSERT_EQ(begun.status, 307) << begun.body;
  const std::string location = begun.Header("Location");
  EXPECT_EQ(QueryOf(location, "client_id"), "client-1");
  // The address is CallbackBaseURL followed by this profile's callback path, escaped as a query
  // value, so the provider sends the browser back to the profile that began the sign-in.
  EXPECT_NE(location.find("redirect_uri=http%3A%2F%2Fsso.test%2Fauth%2F" + id +
                          "%2Fopenid-connect%2Fcallback"),
            std::string::npos);
  const std::string cookie = "_gothic_session=" + begun.SetCookieValue("_gothic_session");
  // The state comes out of the Location header as a plain value, so it has to be escaped again
  // before it goes into another URL.
  const std::string callback = "/auth/" + id + "/openid-connect/callback?code=c1&state=" +
                               percent::QueryEscape(QueryOf(location, "state"));
  // The state alone is not enough: the callback is matched against the session in the browser's
  // cookie. The refusal does not use the sign-in up, since the same URL succeeds below once the
  // cookie is sent.
  auto no_cookie = server_->Get(callback);
  EXPECT_EQ(no_cookie.body, "could not find a matching session for this request\n");

  // The token must carry the nonce of this very sign-in, so it can be prepared only after the
  // redirect is known, and must be in place before the callback that fetches it.
  idp.AnswerToken(idp.Claims("client-1", QueryOf(location, "nonce")));
  ExpectSession(server_->Get(callback, {{"Cookie", cookie}}));

  // A domain constraint that the address only resembles, and a discovery that is not JSON.
  const std::string constrained =
      Profile("SocialProvider", config, {{"Domain", "evilcorp.example"}});
  auto again = server_->Get("/auth/" + constrained + "/openid-connect");
  const std::string location2 = again.Header("Location");
  // The sign-in at the constrained profile is complete in itself, with its own nonce, state and
  // cookie. Only the Domain constraint is left to refuse it.
  idp.AnswerToken(idp.Claims("client-1", QueryOf(location2, "nonce")));
  auto refused =
      server_->Get("/auth/" + constrained + "/openid-connect/callback?code=c1&state=" +
                       percent::QueryEscape(QueryOf(location2, "state")),
                   {{"Cookie", "_gothic_session=" + again.SetCookieValue("_gothic_session")}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(JsonOf(refused).value("Error", ""), "Constraint failed");

  idp.stub().On("GET", "/broken", {.body = "<html>"});
  // Only the discovery address changes, to a page that answers with HTML, so the sign-in fails as
  // soon as it begins and before any redirect to the provider.
  Json broken = config;
  broken["UseProviders"][0]["DiscoverURL"] = idp.issuer() + "/broken";
  auto not_json = server_->Get("/auth/" + Profile("SocialProvider", broken) + "/openid-connect");
  EXPECT_EQ(not_json.status, 400);
  EXPECT_NE(not_json.body.find("Could not initialise provider"), std::string::npos);
}

// Two profiles with the same issuer under the same provider name: a sign-in begun at one is
// completed at the other's callback by nobody; at its own it still opens a session.
TEST_F(ProvidersServer, OpenIDConnectSignInCompletesOnlyAtTheProfileThatBeganIt) {
  platform::oauthclient::ClearDiscoveryCache();
  test_support::OidcFake idp;
  const Json config = {{"UseProviders",
                        {{{"Name", "openid-connect"},
                          {"Key", "client-1"},
                          {"Secret", "s"},
                          {"DiscoverURL", idp.discovery_url()}}}},
                       {"CallbackBaseURL", "http://sso.test"}};
  // Both profiles are made from the same configuration, so client, secret and issuer cannot tell
  // them apart; only the profile id in the path does.
  const std::string began_at = Profile("SocialProvider", config);
  const std::string other = Profile("SocialProvider", config);

  auto begun = server_->Get("/auth/" + began_at + "/openid-connect");
  ASSERT_EQ(begun.status, 307) << begun.body;
  const std::string location = begun.Header("Location");
  const Headers cookie = {{"Cookie", "_gothic_session=" + begun.SetCookieValue("_gothic_session")}};
  const std::string query =
      "/openid-connect/callback?code=c1&state=" + percent::QueryEscape(QueryOf(location, "state"));

  // A token that fits the sign-in is ready, so the refusal at the other profile cannot be blamed
  // on the token.
  idp.AnswerToken(idp.Claims("client-1", QueryOf(location, "nonce")));
  auto elsewhere = server_->Get("/auth/" + other + query, cookie);
  EXPECT_NE(elsewhere.status, 301) << elsewhere.body;
  EXPECT_EQ(elsewhere.body, "this sign-in was begun at another profile or provider\n");
  EXPECT_TRUE(elsewhere.Header("Location").empty());

  // Set again so that the result does not depend on whether the refused callback fetched the first
  // token. The session then shows that the attempt at the other profile did not spend the sign-in.
  idp.AnswerToken(idp.Claims("client-1", QueryOf(location, "nonce")));
  ExpectSession(server_->Get("/auth/" + began_at + query, cookie));
}

TEST_F(ProvidersServer, SamlRoundTripThroughTheCallbackRoute) {
  test_support::SamlIdP idp;
  // This directory is a setting of the whole process, not of one server, which is why the test
  // puts it back to empty at its end.
  identitybroker::providers::SetSAMLHomeDir(idp.home());
  const std::string id = Profile("SAMLProvider", {{"IDPMetadataURL", idp.metadata_url()},
                                                  {"CertLocation", "sp.pem"},
                                                  {"SAMLBaseURL", "http://sso.test/"},
                                                  {"FailureRedirect", kFailed}});
  auto begun = server_->Get("/auth/" + id + "/saml");
  ASSERT_EQ(begun.status, 302) << begun.body;
  const std::string location = begun.Header("Location");
  // In SAML's redirect binding the request travels as raw deflate data in base64. The last
  // argument caps the inflated text at 1 << 20 bytes, which is 1 MiB.
  auto xml = platform::saml::InflateRaw(
      base64::StdDecode(QueryOf(location, "SAMLRequest")).value_or(""), 1 << 20);
  ASSERT_TRUE(xml);
  // The 4 is the length of the text ID=" that was searched for, so the position is the first
  // character of the value and the id runs up to the next quote. The response has to name this id
  // as the request it answers.
  const auto at = xml->find("ID=\"") + 4;
  const std::string request_id = xml->substr(at, xml->find('"', at) - at);
  const std::string set_cookie = begun.Header("Set-Cookie");
  // Keeps only the "name=value" part in front of the first semicolon, as a browser would;
  // attributes such as the path do not belong in a Cookie header.
  const Headers browser = {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))},
                           {"Content-Type", "application/x-www-form-urlencoded"}};
  const std::string acs = "http://sso.test/auth/" + id + "/saml/callback";
  // The response must fit this sign-in: it answers the request's id, is addressed to this
  // profile's callback and names the profile's metadata address as its audience.
  test_support::SamlResponseParts parts{
      .in_response_to = request_id,
      .acs = acs,
      .audience = "http://sso.test/auth/" + id + "/saml/metadata",
      .attributes = {{"http://schemas.xmlsoap.org/ws/2005/05/identity/claims/emailaddress",
                      {"sam@corp.example"}}}};
  const std::string path = "/auth/" + id + "/saml/callback";
  // The values are text that is not base64, base64 of broken XML, and 300 << 10 = 307200 letters
  // that are valid base64 but far too long for a response. They use the browser's cookie, and the
  // good response below still signs in, so failed posts do not use the request up.
  for (const std::string& bad :
       {std::string("%%%"), base64::StdEncode("<x"), std::string(300 << 10, 'A')}) {
    auto reply = server_->Call("POST", path, "SAMLResponse=" + percent::QueryEscape(bad), browser);
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.Header("Location"), kFailed);
  }
  const std::string signed_response = idp.Sign(idp.ResponseXml(parts));
  // One signed assertion signs in once, however often the browser (or whoever copied the
  // post) sends it within its time window; the IdP's next assertion signs in again.
  struct Post {
    const char* what;
    std::string response;
    bool signs_in;
  };
  // The first three rows send the identical string, signed once above. The last is built from the
  // same parts, so it answers the same request id and still signs in: what is spent is the
  // assertion, not the request.
  const Post posts[] = {{"first post", signed_response, true},
                        {"the same again", signed_response, false},
                        {"the same a third time", signed_response, false},
                        {"a new assertion", idp.Sign(idp.ResponseXml(parts)), true}};
  for (const auto& post : posts) {
    SCOPED_TRACE(post.what);
    auto reply =
        server_->Call("POST", path, "SAMLResponse=" + percent::QueryEscape(post.response), browser);
    if (post.signs_in) {
      ExpectSession(reply);
    } else {
      EXPECT_EQ(reply.status, 301) << post.what;
      EXPECT_EQ(reply.Header("Location"), kFailed) << post.what;
    }
  }
  // Kept where every server of the deployment looks, for no longer than the assertions live.
  const auto spent = server_->redis().Keys("*saml-spent-assertion-*");
  // Four posts leave two keys, one for each distinct assertion; a repeat finds the existing key
  // and adds none.
  EXPECT_EQ(spent.size(), 2u);
  for (const auto& key : spent) {
    // Redis answers TTL with -1 for a key that never expires and -2 for a missing one, so a value
    // above 0 rules out both. The upper limit comes to 390 seconds.
    const int ttl = std::stoi(server_->redis().Command({"TTL", key}));
    EXPECT_GT(ttl, 0) << key;
    EXPECT_LE(ttl, 300 + 90) << key;
  }
  identitybroker::providers::SetSAMLHomeDir("");
}

}  // namespace
}  // namespace orv
