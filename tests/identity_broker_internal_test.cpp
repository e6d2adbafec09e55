// The identity broker run inside the server, seen from outside: its profile API and its
// sign-in routes over real sockets, a real Redis and the embedded store, with a provider kind
// that only this test binary registers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/users/organisation.hpp"
#include "identitybroker/quelp/profile.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/docstore/record_codec.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/identitybroker/test_provider.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::CannedResponse;
using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;
using ::testing::HasSubstr;
using ::testing::Not;

// This secret is what the tests send as administrator. The gateway secret below is what the server
// sends to the stub gateway, and the tests check that neither ends up in a log.
constexpr const char* kSecret = "broker-server-admin-secret";
constexpr const char* kGatewaySecret = "broker-server-gateway-secret";

// Gives a null value when the body does not parse.
record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

// The tests compare complete bodies with this, so member order and the null Meta are part of the
// check.
std::string ErrorBody(std::string_view message) {
  return R"({"Status":"Error","Message":")" + std::string(message) + R"(","Meta":null})";
}

// Start builds the server with the broker inside it and the gateway address pointing at a stub.
// Tests then act as administrator or as a user over HTTP, and look behind the API through
// StoredProfile and AuditLog. The stub and the audit directory are declared before the server, so
// they are destroyed after it. Gateway paths that a test does not set up get the 404 reply.
class BrokerServer : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so that profiles can name "TestProvider".
  static void SetUpTestSuite() { test_support::RegisterTestProviderKind(); }

  void Start(bool enabled = true) {
    server_ = std::make_unique<DashboardFixture>(test_support::DashboardOptions{
        .edit = [this, enabled](config::Config& c) {
          c.AdminSecret = kSecret;
          c.OrvApi.Host = "http://127.0.0.1";
          c.OrvApi.Port = std::to_string(gateway_.port());
          c.OrvApi.Secret = kGatewaySecret;
          c.OIB.Enabled = enabled;
          // Detailed recording puts request and reply bodies within the log's reach, which gives
          // the later searches for leaked secrets something to find.
          c.Audit.Enabled = true;
          c.Audit.Format = "json";
          c.Audit.DetailedRecording = true;
          c.Audit.Path = audit_dir_.path() + "/audit.log";
        }});
  }

  // An organisation with single sign-on on, and a user of it with every right.
  std::string NewOrg() {
    // The organisation's id comes back in Meta.
    auto org = Json(server_->Call("POST", "/admin/organisations/",
                                  R"({"owner_name":"Acme","sso_enabled":true})", Admin()));
    return org.value("Meta", "");
  }
  // Without `org`, a user of no organisation.
  std::string NewUser(const std::string& org, const std::string& email) {
    // Leaves the org_id member out altogether when there is no organisation, instead of sending an
    // empty one.
    const std::string org_member = org.empty() ? "" : R"("org_id":")" + org + R"(",)";
    auto made = server_->Call(
        "POST", "/admin/users/",
        R"({"first_name":"Ann","last_name":"Lee","email_address":")" + email +
            R"(","password":"Pa55word-long",)" + org_member +
            R"("active":true,"user_permissions":{"IsAdmin":"admin"}})",
        Admin());
    EXPECT_EQ(made.status, 200) << made.body;
    // For users the Message member carries the key that As() later sends as Authorization.
    return Json(made).value("Message", "");
  }
  static Headers Admin() { return {{"admin-auth", kSecret}}; }
  static Headers As(const std::string& key) { return {{"Authorization", key}}; }

  HttpReply Create(const std::string& key, const std::string& body) {
    return server_->Call("POST", "/api/oib/profiles", body, As(key));
  }
  // The stored profile as its JSON form.
  static record::Json StoredProfile(const std::string& id) {
    // Reads the collection directly and not through the API, so secrets appear as stored and not
    // as "<hidden>". This works because the server runs in the test's own process.
    auto doc = dashboard::services::Store().DB()->GetCollection("profilesCollection")->FindOne(
        {{"ID", id}});
    // A null result means that no such profile is stored, which the tests use to prove that a
    // refused or deleted one is gone.
    if (!doc) return record::Json();
    auto profile = platform::docstore::FromDocument<identitybroker::quelp::Profile>(*doc);
    return profile ? record::ToJsonValue(*profile) : record::Json();
  }
  std::string AuditLog() const {
    // Opens the file anew on each call, so the result holds what has been written up to that
    // moment.
    std::ifstream in(audit_dir_.path() + "/audit.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Gives the organisation the API `api_id`, stored.
  static void AddApi(const std::string& org, const std::string& api_id) {
    // Writes to the store without going through the HTTP API. Two places need the API: its own
    // record, and the list kept in the organisation's document.
    dashboard::apis::ApiDefinition api;
    api.APIDefinition.Name = "API " + api_id;
    api.APIDefinition.APIID = api_id;
    api.APIDefinition.OrgID = org;
    api.APIDefinition.UseStandardAuth = true;
    // ASSERT_TRUE returns from the enclosing function, so this helper has to return void, and a
    // failure ends the helper but not the calling test.
    ASSERT_TRUE(api.InsertWithID());
    dashboard::users::OrganisationDocument doc;
    ASSERT_TRUE(doc.GetById(org));
    ASSERT_TRUE(doc.RegisterApi({.ApiHumanName = api.APIDefinition.Name, .APIID = api_id}));
  }

  test_support::HttpStub gateway_{{.status = 404, .body = R"({"status":"error"})"}};
  test_support::TempDir audit_dir_;
  std::unique_ptr<DashboardFixture> server_;
};

// Follows one profile through create, list, read and two updates. At each stage it compares what
// callers are shown with what they sent, and at the end with what the store and the audit log
// hold.
TEST_F(BrokerServer, ProfilesAreStampedWithTheCallersOrganisationAndShownWithoutSecrets) {
  Start();
  const std::string org_a = NewOrg(), org_b = NewOrg();
  const std::string key_a = NewUser(org_a, "ann@a.test");
  ASSERT_EQ(key_a.size(), 32u);

  // The body claims the other organisation and a forged credential, and carries three secrets of
  // its own: the directory password, the provider secret and the OAuth secret.
  auto made = Create(key_a, R"({"Name":"p","OrgID":")" + org_b +
                                R"(","ActionType":"GenerateOrLoginUserProfile",)"
                                R"("ProviderName":"TestProvider",)"
                                R"("ProviderConfig":{"LDAPAdminPassword":"dir-pass",)"
                                R"("UseProviders":[{"Name":"gplus","Key":"k","Secret":"gp-secret"}]},)"
                                R"("IdentityHandlerConfig":{"DashboardCredential":"forged",)"
                                R"("OAuth":{"Secret":"oauth-secret"}}})");
  ASSERT_EQ(made.status, 200) << made.body;
  auto json = Json(made);
  // A create answers with the text "200" as its status, whereas the list and the read answer "ok".
  EXPECT_EQ(json["Status"], "200");
  const std::string id = json.value("ID", "");
  EXPECT_EQ(id.size(), 48u);
  EXPECT_EQ(json["Data"]["OrgID"], org_a);
  EXPECT_EQ(json["Data"]["IdentityHandlerConfig"]["DashboardCredential"], "<hidden>");
  EXPECT_EQ(json["Data"]["IdentityHandlerConfig"]["OAuth"]["Secret"], "<hidden>");
  EXPECT_EQ(json["Data"]["ProviderConfig"]["LDAPAdminPassword"], "<hidden>");
  EXPECT_EQ(json["Data"]["ProviderConfig"]["UseProviders"][0]["Secret"], "<hidden>");
  // The provider's key is not treated as a secret and is shown as it was given.
  EXPECT_EQ(json["Data"]["ProviderConfig"]["UseProviders"][0]["Key"], "k");

  // The list and the read show the same; the list has the reply head and one page.
  auto listed = server_->Get("/api/oib/profiles", As(key_a));
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.Header("Content-Type"), "application/json");
  auto list = Json(listed);
  EXPECT_EQ(list["Status"], "ok");
  EXPECT_EQ(list["ID"], "");
  EXPECT_EQ(list["pages"], 1);
  ASSERT_EQ(list["Data"].size(), 1u);
  EXPECT_EQ(list["Data"][0]["IdentityHandlerConfig"]["DashboardCredential"], "<hidden>");
  auto read = Json(server_->Get("/api/oib/profiles/" + id, As(key_a)));
  EXPECT_EQ(read["Status"], "ok");
  EXPECT_EQ(read["Data"]["ID"], id);
  EXPECT_EQ(read["Data"]["ProviderConfig"]["LDAPAdminPassword"], "<hidden>");

  // An update of what was read back keeps every secret; the stored credential whatever the
  // body says.
  auto body = read["Data"];
  // The body still has "<hidden>" wherever a secret was, so the server must put the stored values
  // back instead of saving the placeholder.
  body["Name"] = "renamed";
  body["IdentityHandlerConfig"]["DashboardCredential"] = "forged-again";
  // Changing the key in the same entry shows that the secret is restored even when the rest of the
  // provider's settings differ.
  body["ProviderConfig"]["UseProviders"][0]["Key"] = "k2";
  auto updated = server_->Call("PUT", "/api/oib/profiles/" + id, record::DumpJson(body), As(key_a));
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Json(updated)["Data"]["Name"], "renamed");

  // What the store holds: the creator's key as credential, the secrets as first given.
  auto stored = StoredProfile(id);
  EXPECT_EQ(stored["OrgID"], org_a);
  EXPECT_EQ(stored["Name"], "renamed");
  // The credential is the key of the user who created the profile, neither of the two forged
  // values.
  EXPECT_EQ(stored["IdentityHandlerConfig"]["DashboardCredential"], key_a);
  EXPECT_EQ(stored["IdentityHandlerConfig"]["OAuth"]["Secret"], "oauth-secret");
  EXPECT_EQ(stored["ProviderConfig"]["LDAPAdminPassword"], "dir-pass");
  EXPECT_EQ(stored["ProviderConfig"]["UseProviders"][0]["Secret"], "gp-secret");
  EXPECT_EQ(stored["ProviderConfig"]["UseProviders"][0]["Key"], "k2");
  // A body without identity settings keeps the credential too.
  ASSERT_EQ(server_->Call("PUT", "/api/oib/profiles/" + id, R"({"Name":"bare"})", As(key_a)).status,
            200);
  // The credential is now the one member left. The OAuth settings are gone, because the body did
  // not repeat them and nothing but the credential is carried over.
  EXPECT_EQ(StoredProfile(id)["IdentityHandlerConfig"],
            record::Json({{"DashboardCredential", key_a}}));
  std::string audit = AuditLog();
  EXPECT_THAT(audit, HasSubstr(R"("action":"Create OIB Profile")"));
  EXPECT_THAT(audit, HasSubstr(R"("action":"Update OIB Profile")"));
  // The creator's key is searched for too, since it is stored in the profile as the credential and
  // could leak from there.
  for (const std::string& secret :
       {key_a, std::string("dir-pass"), std::string("gp-secret"), std::string("oauth-secret")}) {
    EXPECT_THAT(audit, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(made.body + listed.body + updated.body, Not(HasSubstr(secret))) << secret;
  }
}

// Runs a table of refused calls against one existing profile, then checks that the profile is
// unchanged and that nothing new was stored.
TEST_F(BrokerServer, ProfileApiRefusals) {
  Start();
  const std::string org_a = NewOrg(), org_b = NewOrg();
  const std::string key_a = NewUser(org_a, "ann@a.test"), key_b = NewUser(org_b, "bo@b.test");
  // The broker inside the server accepts an id chosen by the caller, which lets the cases below
  // refer to "mine".
  const std::string profile = R"({"ID":"mine","Name":"p","ActionType":"GenerateOrLoginUserProfile"})";
  ASSERT_EQ(Create(key_a, profile).status, 200);

  struct Case {
    std::string method, path, body, key;
    int status;
    std::string message;
  };
  // The refused writes and deletes all aim at "mine" or at ids that must not come to exist. The
  // checks after the loop therefore notice a call that was answered with an error but still took
  // effect.
  const std::vector<Case> cases = {
      {"POST", "/api/oib/profiles/save", "", key_a, 410, "endpoint deprecated"},
      {"POST", "/api/oib/profiles", "not json", key_a, 500,
       "OIB: Inbound request decoding failed."},
      {"POST", "/api/oib/profiles", R"({"Name":7})", key_a, 500,
       "OIB: Inbound request decoding failed."},
      {"POST", "/api/oib/profiles", R"({"ID":"x1","UserGroupMapping":[1]})", key_a, 500,
       "OIB: Inbound request decoding failed."},
      // An id names one profile across every organisation: another organisation's is answered
      // as an id the caller cannot see, and the caller's own as taken.
      {"POST", "/api/oib/profiles", profile, key_b, 404, "OIB: Profile not found."},
      {"POST", "/api/oib/profiles", profile, key_a, 400, "Object ID already exists"},
      {"DELETE", "/api/oib/profiles/nosuch", "", key_a, 404, "Object ID does not exist"},
      // Another organisation's profile is not found within the caller's.
      {"GET", "/api/oib/profiles/mine", "", key_b, 404, "OIB: Profile not found."},
      {"PUT", "/api/oib/profiles/mine", R"({"Name":"stolen"})", key_b, 404,
       "OIB: Profile not found."},
      {"DELETE", "/api/oib/profiles/mine", "", key_b, 404, "Object ID does not exist"},
      {"PUT", "/api/oib/profiles/mine", "[1", key_a, 500, "OIB: Inbound request decoding failed."},
      {"GET", "/api/oib/profiles", "", "", 401, "Authorization field empty"},
  };
  for (const auto& c : cases) {
    // An empty key stands for a request without any Authorization header, which is how the 401
    // case is made.
    auto reply = server_->Call(c.method, c.path, c.body, c.key.empty() ? Headers{} : As(c.key));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(reply.body, ErrorBody(c.message)) << c.method << " " << c.path << " " << c.body;
  }
  // Nothing of the refused writes was stored; the other organisation lists nothing.
  EXPECT_EQ(StoredProfile("mine")["Name"], "p");
  EXPECT_EQ(StoredProfile("mine")["OrgID"], org_a);
  // The x1 body failed on its group mapping although its id was fine, so nothing of it may have
  // been saved.
  EXPECT_TRUE(StoredProfile("x1").is_null());
  auto empty = Json(server_->Get("/api/oib/profiles", As(key_b)));
  // An organisation without profiles gets an empty array, not null, and still one page.
  EXPECT_EQ(empty["Data"], record::Json::array());
  EXPECT_EQ(empty["pages"], 1);

  // Paging: "p" -1 gives every profile of the caller and pages -1; delete answers the head.
  ASSERT_EQ(Create(key_a, R"({"Name":"second"})").status, 200);
  auto all = Json(server_->Get("/api/oib/profiles?p=-1", As(key_a)));
  // The two are "mine" and "second".
  EXPECT_EQ(all["Data"].size(), 2u);
  EXPECT_EQ(all["pages"], -1);
  auto deleted = server_->Call("DELETE", "/api/oib/profiles/mine", "", As(key_a));
  EXPECT_EQ(deleted.status, 200);
  // The id comes back in the reply, but the deleted profile does not: Data is null and pages is 0.
  EXPECT_EQ(deleted.body, R"({"Status":"deleted","ID":"mine","Data":null,"pages":0})");
  EXPECT_TRUE(StoredProfile("mine").is_null());
}

// A user without an organisation is not confined to one. The test makes sure that an update by
// such a user does not replace the profile's organisation with the user's missing one.
TEST_F(BrokerServer, CallerOfNoOrganisationSeesEveryProfileAndLeavesItsOrganisationAlone) {
  Start();
  const std::string org_a = NewOrg();
  const std::string key_a = NewUser(org_a, "ann@a.test");
  const std::string key_none = NewUser("", "root@x.test");
  ASSERT_EQ(key_none.size(), 32u);
  ASSERT_EQ(Create(key_a, R"({"ID":"pa","Name":"a"})").status, 200);
  auto all = Json(server_->Get("/api/oib/profiles", As(key_none)));
  // The one profile belongs to organisation A, so this caller is shown it without being a member.
  ASSERT_EQ(all["Data"].size(), 1u);
  auto changed = server_->Call("PUT", "/api/oib/profiles/pa", R"({"Name":"by root"})", As(key_none));
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(StoredProfile("pa")["OrgID"], org_a);
  EXPECT_EQ(StoredProfile("pa")["Name"], "by root");
  // Still the organisation's own.
  EXPECT_EQ(Json(server_->Get("/api/oib/profiles/pa", As(key_a)))["Data"]["Name"], "by root");
}

TEST_F(BrokerServer, ConnectionStringWithoutSecretStartsTheInProcessBroker) {
  // Builds its own server instead of calling Start, because it needs a broker address without a
  // secret. The message checked below names the profile, so it was the broker inside the server
  // that looked for it and answered.
  server_ = std::make_unique<DashboardFixture>(test_support::DashboardOptions{
      .edit = [](config::Config& c) {
        c.OIB.Enabled = true;
        c.OIB.Host.ConnectionString = "http://127.0.0.1:1";
      }});
  auto reply = server_->Get("/auth/nosuch/x");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, ErrorBody("Profile nosuch not found"));
}

// Walks the whole sign-in. The begin page comes from the test provider, and the callback turns the
// identity into a nonce and redirects to the profile's return address. Presenting that nonce to
// the dashboard then opens the session.
TEST_F(BrokerServer, SignInThroughTheTestProviderOpensADashboardSession) {
  Start();
  const std::string org = NewOrg();
  const std::string key = NewUser(org, "ann@a.test");
  auto made = Create(key, R"({"Name":"p","ActionType":"GenerateOrLoginUserProfile",)"
                          R"("ProviderName":"TestProvider","ReturnURL":"http://dash.test/quelp"})");
  const std::string id = Json(made).value("ID", "");
  ASSERT_EQ(id.size(), 48u) << made.body;

  auto begin = server_->Get("/auth/" + id + "/testprov");
  EXPECT_EQ(begin.status, 200);
  EXPECT_EQ(begin.body, "begin testprov");
  // The callback takes the identity from the query, so the test picks who signs in by setting uid
  // and email.
  auto back = server_->Get("/auth/" + id + "/testprov/callback?uid=u1&email=cy@a.test");
  ASSERT_EQ(back.status, 301) << back.body;
  const std::string location = back.Header("Location");
  ASSERT_TRUE(location.starts_with("http://dash.test/quelp?nonce=")) << location;
  // The return address has no "=" of its own, so the first one found is the one before the nonce.
  const std::string nonce = location.substr(location.find('=') + 1);
  EXPECT_EQ(nonce.size(), 48u);
  auto session = server_->Get("/quelp?nonce=" + nonce);
  EXPECT_EQ(session.status, 301);
  // The cookie is the proof of the session, since a redirect alone could also follow a failed
  // sign-in.
  EXPECT_FALSE(session.SetCookieValue("authorisation").empty()) << session.Header("Set-Cookie");

  // The nested nonce request left its own audit line.
  EXPECT_THAT(AuditLog(), HasSubstr(R"("url":"/api/sso")"));
}

// The temporary-key action and the dashboard action, both through nested calls, with every log
// searched afterwards for what would let anyone in.
TEST_F(BrokerServer, TemporaryKeysReplaceEachOtherAndNoLogHoldsACredential) {
  // Created before the server starts, so that lines from start-up are captured as well.
  test_support::LogCapture log;
  // The broker sets the shared logger's level from the environment whenever it fetches it.
  struct DebugLevelFromEnvironment {
    // Set in a constructor and undone in the destructor, so the variable is also cleared when a
    // failed ASSERT leaves the test early and does not affect later tests.
    DebugLevelFromEnvironment() { ::setenv("ORV_LOGLEVEL", "debug", 1); }
    ~DebugLevelFromEnvironment() { ::unsetenv("ORV_LOGLEVEL"); }
  } debug_level;
  Start();
  // Sets the level directly as well, for lines logged before the broker next fetches the logger.
  orv::log::Shared().SetLevel(orv::log::Level::Debug);
  const std::string org = NewOrg();
  const std::string key = NewUser(org, "ann@a.test");
  // The token settings below name base1 as their base API, and the gateway's sessions grant access
  // to it.
  AddApi(org, "base1");
  const std::string first = "tempkey-first-0123456789abcdef";
  const std::string second = "tempkey-second-0123456789abcdef";
  // The session the gateway returns for a key: it belongs to the test's organisation and opens
  // base1.
  auto session = [&](const std::string& k) {
    return CannedResponse{.body = R"({"org_id":")" + org + R"(","alias":"al","key":")" + k +
                                  R"(","access_rights":{"base1":{"api_id":"base1"}}})"};
  };
  // The first key can be created, read and deleted at the stub. The delete is there for the second
  // sign-in, which has to revoke this key.
  gateway_.On("POST", "/orv/keys/create", {.body = R"({"key":")" + first + R"(","key_hash":"h1"})"});
  gateway_.On("GET", "/orv/keys/" + first, session(first));
  gateway_.On("DELETE", "/orv/keys/" + first, {.body = R"({"status":"ok","action":"deleted"})"});

  auto made = Create(key, R"({"ActionType":"GenerateTemporaryAuthToken","ProviderName":"TestProvider",)"
                          R"("ReturnURL":"http://app.test/done",)"
                          R"("IdentityHandlerConfig":{"TokenAuth":{"BaseAPIID":"base1","Expires":60}}})");
  const std::string id = Json(made).value("ID", "");
  ASSERT_EQ(id.size(), 48u) << made.body;
  // Both sign-ins use this same address, so they are the same user to the broker, and that makes
  // the second key replace the first.
  const std::string callback = "/auth/" + id + "/testprov/callback?uid=u1&email=cy@a.test";
  auto one = server_->Get(callback);
  ASSERT_EQ(one.status, 301) << one.body;
  // The token is placed after "#", and browsers do not send that part of an address to the server.
  EXPECT_EQ(one.Header("Location"), "http://app.test/done#token=" + first);

  // The second sign-in of the same user revokes the first key before it gets its own.
  gateway_.On("POST", "/orv/keys/create", {.body = R"({"key":")" + second + R"(","key_hash":"h2"})"});
  // The first key's read and delete replies stay in place, so the old key can still be looked up
  // and revoked.
  gateway_.On("GET", "/orv/keys/" + second, session(second));
  auto two = server_->Get(callback);
  ASSERT_EQ(two.status, 301) << two.body;
  EXPECT_EQ(two.Header("Location"), "http://app.test/done#token=" + second);
  int deletes = 0;
  // Counts deletes of the first key over both sign-ins. One is right: the first sign-in had no
  // earlier key to revoke, and the second had exactly this one.
  for (const auto& r : gateway_.Requests()) {
    if (r.method == "DELETE" && r.Path() == "/orv/keys/" + first) ++deletes;
  }
  EXPECT_EQ(deletes, 1);

  // A dashboard sign-in for the nonce as well.
  auto dash = Create(key, R"({"ActionType":"GenerateOrLoginUserProfile","ProviderName":"TestProvider",)"
                          R"("ReturnURL":"http://dash.test/quelp"})");
  // A different uid and no email, so this sign-in is separate from the two above.
  auto signed_in = server_->Get("/auth/" + Json(dash).value("ID", "") + "/testprov/callback?uid=u2");
  ASSERT_EQ(signed_in.status, 301) << signed_in.body;
  const std::string location = signed_in.Header("Location");
  // 6 is the length of "nonce=", so the rest of the address is the nonce itself.
  const std::string nonce = location.substr(location.find("nonce=") + 6);
  ASSERT_EQ(nonce.size(), 48u) << location;
  // Puts the shared logger back to Info, since its level would otherwise carry over to later tests
  // in this process.
  orv::log::Shared().SetLevel(orv::log::Level::Info);

  // Each nested call left its audit line.
  const std::string audit = AuditLog();
  EXPECT_THAT(audit, HasSubstr(R"("url":"/api/keys")"));
  EXPECT_THAT(audit, HasSubstr(R"("url":"/api/sso")"));
  EXPECT_THAT(audit, HasSubstr(R"("method":"DELETE")"));
  const std::string logs = [&] {
    std::string all;
    for (const auto& line : log.Lines()) all += line + "\n";
    return all;
  }();
  // Without this check an empty capture would pass the searches below, which look for text that
  // must be absent.
  EXPECT_THAT(logs, HasSubstr("response code:200"));  // the nested calls were logged
  // Covers the user's key, the nonce, both temporary keys and the two configured secrets, each of
  // which is accepted as proof of identity somewhere in this test.
  for (const std::string& secret :
       {key, nonce, first, second, std::string(kSecret), std::string(kGatewaySecret)}) {
    EXPECT_THAT(logs, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(audit, Not(HasSubstr(secret))) << secret;
  }
}

// Signs in with a profile whose action asks the gateway for an OAuth token, then inspects the form
// that the stub received.
TEST_F(BrokerServer, OAuthActionSendsTheGatewayAFormOfEncodedValues) {
  Start();
  const std::string org = NewOrg();
  const std::string key = NewUser(org, "ann@a.test");
  gateway_.On("POST", "/oauth-api/orv/oauth/authorize-client/",
              {.body = R"({"access_token":"at1","expires_in":60,"redirect_to":"http://app.test/cb#at1"})"});
  // The listen path "oauth-api" becomes the first part of the gateway path set up above. The
  // client id and the redirect address contain "&" and "=" on purpose, so that a value pasted in
  // unescaped would split into extra fields.
  auto made = Create(key, R"({"ActionType":"GenerateOAuthTokenForClient","ProviderName":"TestProvider",)"
                          R"("IdentityHandlerConfig":{"OAuth":{"APIListenPath":"oauth-api",)"
                          R"("RedirectURI":"http://app.test/cb?a=1&scope=all","ResponseType":"token",)"
                          R"("ClientId":"client&id=x","Secret":"client-secret","BaseAPIID":"base1",)"
                          R"("NoRedirect":false}}})");
  const std::string id = Json(made).value("ID", "");
  ASSERT_EQ(id.size(), 48u) << made.body;
  EXPECT_EQ(Json(made)["Data"]["IdentityHandlerConfig"]["OAuth"]["Secret"], "<hidden>");
  auto back = server_->Get("/auth/" + id + "/testprov/callback?uid=u1&email=cy@a.test");
  ASSERT_EQ(back.status, 301) << back.body;
  // The browser is sent to the redirect_to address from the gateway's reply, token included.
  EXPECT_EQ(back.Header("Location"), "http://app.test/cb#at1");

  auto sent = gateway_.Requests();
  ASSERT_FALSE(sent.empty());
  // The authorisation request is the last call the sign-in makes to the gateway. The reference
  // points into sent, which lives to the end of the test.
  const auto& form = sent.back();
  EXPECT_EQ(form.Path(), "/oauth-api/orv/oauth/authorize-client/");
  EXPECT_EQ(form.Header("X-Orv-Authorization"), kGatewaySecret);
  // Each value is one field: the "&" and "=" inside them are escaped.
  EXPECT_THAT(form.body, HasSubstr("response_type=token&client_id=client%26id%3Dx&"
                                   "redirect_uri=http%3A%2F%2Fapp.test%2Fcb%3Fa%3D1%26scope%3Dall&"
                                   "key_rules="));
  // The client secret stays in the stored profile and is not part of the form.
  EXPECT_THAT(form.body, Not(HasSubstr("client-secret")));
}

// Every profile here is accepted when it is created, and its fault comes to light when someone
// tries to sign in with it.
TEST_F(BrokerServer, SignInRefusals) {
  Start();
  const std::string org = NewOrg();
  const std::string key = NewUser(org, "ann@a.test");
  // Gives an empty id when a create fails, in which case the path below would name no profile.
  auto id_of = [&](const std::string& body) { return Json(Create(key, body)).value("ID", ""); };
  const std::string social = id_of(R"({"ActionType":"GenerateOrLoginUserProfile","ProviderName":"socialprovider"})");
  const std::string refused = id_of(R"({"ActionType":"GenerateOrLoginUserProfile",)"
                                    R"("ProviderName":"TestProvider","ProviderConfig":{"refuse":true}})");
  const std::string no_action = id_of(R"({"ActionType":"Nothing","ProviderName":"TestProvider"})");
  // A temporary key needs a base API, and the empty TokenAuth names none.
  const std::string no_base = id_of(R"({"ActionType":"GenerateTemporaryAuthToken",)"
                                    R"("ProviderName":"TestProvider","IdentityHandlerConfig":{"TokenAuth":{}}})");
  // The identity settings are a string here, not an object, which creation lets through.
  const std::string not_object = id_of(R"({"ActionType":"GenerateOrLoginUserProfile",)"
                                       R"("ProviderName":"TestProvider","IdentityHandlerConfig":"x"})");
  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/auth/nosuch/x", 404, "Profile nosuch not found"},
      {"/auth/" + social + "/x", 400, "Could not initialise provider"},
      {"/auth/" + refused + "/x/callback", 400, "Could not initialise provider"},
      {"/auth/" + no_action + "/x", 400, "Could not initialise provider"},
      {"/auth/" + no_base + "/x", 400, "Could not initialise provider"},
      {"/auth/" + not_object + "/x", 400, "Could not initialise provider"},
  };
  // Both methods must be refused alike, on the begin and on the callback path. No key is sent,
  // because the sign-in routes are meant for people who have not signed in yet.
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      auto reply = server_->Call(method, c.path);
      EXPECT_EQ(reply.status, c.status) << method << " " << c.path;
      EXPECT_EQ(reply.body, ErrorBody(c.message)) << method << " " << c.path;
    }
  }
}

TEST_F(BrokerServer, DisabledMountsNoBrokerRoute) {
  Start(/*enabled=*/false);
  // The user and the key are valid, so a 404 below means that the route is absent and not that the
  // caller was turned away.
  const std::string key = NewUser(NewOrg(), "ann@a.test");
  EXPECT_EQ(server_->Get("/api/oib/profiles", As(key)).status, 404);
  EXPECT_EQ(Create(key, R"({"Name":"p"})").status, 404);
  // With the broker on, an unknown profile also gives 404 here, so the two profile API checks
  // above carry the clearer proof.
  EXPECT_EQ(server_->Get("/auth/any/x").status, 404);
}

}  // namespace
}  // namespace orv
