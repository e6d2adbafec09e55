/*
 * Drives the hand-over through the routes: a record is posted to the management or admin API, the
 * nonce is taken from the answer, and a GET on /quelp spends it. The tests then look at the
 * answer, at the keys in Redis and at the session behind the cookie. Each test starts with a new
 * organisation and an administrator in it, and changes the configuration for the case it needs.
 * Work that a sign-in leaves running in the background is waited for before the stores go away.
 */
#include "dashboard/sso/api/sso.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/last_login.hpp"
#include "dashboard/services/organisation_generation.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/users/store_access.hpp"
#include "dashboard/sso/api/handlers.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"

namespace orv::dashboard::sso::api {
namespace {

using access::InitAuditLog;
using access::UserSessions;
using access::WaitForLastLoginRecords;
using access::testing::Answer;
using access::testing::ChainTest;
using ::testing::HasSubstr;

constexpr const char* kAdminSecret = "chain-admin-secret";

// Holds the organisation and administrator that the tests share, and small helpers that post a
// record, pick the nonce or the cookie out of an answer, and open /quelp.
class SingleSignOn : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    BuildRoutes();
    // The organisation comes first because the administrator is made a member of it; the access
    // key of admin_ then makes org_ the caller's organisation in NonceByApi.
    org_ = NewOrg();
    admin_ = Member("admin@example.com", org_, {{"IsAdmin", "admin"}});
  }
  void TearDown() override {
    // A sign-in records its time in the background: let it finish before the store goes, or
    // its reconnection to this test's store can land after the next test connected to its own.
    WaitForLastLoginRecords();
    ChainTest::TearDown();
  }

  // The access-control routes with this folder's handlers.
  static void BuildRoutes() { ChainTest::BuildRoutes(RegisterHandlers); }

  static std::string Body(std::string_view section, std::string_view org, std::string email = "",
                          std::string group = "", std::string name = "") {
    // The record is filled by position, so the arguments follow the order of the struct: the group
    // comes before the display name. Arguments left out stay empty, which is how the tests reach
    // the defaults.
    return record::ToJson(SSOAccessData{std::string(section), std::string(org), std::move(email),
                                        std::move(group), std::move(name)});
  }
  Answer NonceByApi(const std::string& body) { return Api(admin_.AccessKey, "POST", "/sso", body); }
  // Goes to the handler registered for the admin API, which passes no caller, so the record may
  // name any organisation.
  static Answer NonceByAdmin(const std::string& body) {
    return Call("POST", "/admin/sso", body, {{"admin-auth", kAdminSecret}});
  }
  // An answer object without Meta gives an empty string, which /quelp then turns away.
  static std::string Nonce(const Answer& a) { return a.json.value("Meta", ""); }
  static Answer Quelp(const std::string& nonce) { return Call("GET", "/quelp?nonce=" + nonce); }
  static std::string SessionCookie(const Answer& a) {
    std::string cookie(a.headers.Get("Set-Cookie"));
    if (!cookie.starts_with("authorisation=")) return {};
    // The prefix "authorisation=" is 14 characters long, so the token starts at 14 and runs to the
    // first semicolon. Without a semicolon the count is far too large and substr simply stops at
    // the end.
    return cookie.substr(14, cookie.find(';') - 14);
  }

  std::string org_;
  users::User admin_;
};

TEST_F(SingleSignOn, NonceIsStoredForSixtySeconds) {
  Answer a = NonceByApi(Body("dashboard", org_, "ann@example.com", "", "Ann"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json.value("Status", ""), "OK");
  EXPECT_EQ(a.json.value("Message", ""), "SSO Nonce created");
  std::string nonce = Nonce(a);
  EXPECT_THAT(nonce, ::testing::MatchesRegex("[A-Za-z0-9]{48}"));
  // Redis answers -1 for a key without an expiry and -2 for a missing key, so the lower bound
  // catches both. The span from 51 to 60 leaves room for a slow run.
  auto lifetime = std::stoll(RedisCli({"TTL", "orv-nonce-prefix" + nonce}));
  EXPECT_LE(lifetime, 60);
  EXPECT_GT(lifetime, 50);
  auto stored = record::DecodeJson<SSOAccessData>(Redis({"GET", "orv-nonce-prefix" + nonce}));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->EmailAddress, "ann@example.com");
  EXPECT_EQ(stored->DisplayName, "Ann");

  // This record has neither address nor name, so the stored one must carry the placeholder in
  // both.
  Answer by_admin = NonceByAdmin(Body("portal", org_));
  ASSERT_EQ(by_admin.status, 200) << by_admin.body;
  auto filled = SSOSessions.GetSession(Nonce(by_admin));
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->EmailAddress, kSSOPlaceholderEmail);
  EXPECT_EQ(filled->DisplayName, kSSOPlaceholderEmail);
}

// However the body is written, the nonce keeps the record the full decoder reads from it:
// the broker's own form (plain strings, the record's names) and every other form alike.
TEST_F(SingleSignOn, NonceKeepsTheRecordAsTheBodyReads) {
  // Quoted here so that it can be joined into the raw JSON texts below as a complete string value.
  const std::string org = "\"" + org_ + "\"";
  // The forms differ in which way DecodeAccessData can take. An extra member or a name in another
  // letter case misses the exact match on field names and so ends at the full decoder. The last
  // two bytes of the name beyond ASCII are one UTF-8 letter, and in the doubled name the second
  // value, dashboard, is the one a plain overwrite would keep.
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"the broker's form", R"({"ForSection":"dashboard","OrgID":)" + org +
                                R"(,"EmailAddress":"ann@example.com","DisplayName":"Ann Lee","GroupID":""})"},
      {"spaced, another order", R"( { "EmailAddress" : "ann@example.com" , "OrgID" : )" + org +
                                    R"(, "ForSection" : "portal" } )"},
      {"a member the record does not have",
       R"({"ForSection":"dashboard","OrgID":)" + org + R"(,"EmailAddress":"a@x.test","Extra":"1"})"},
      {"names in another letter case",
       R"({"forsection":"dashboard","orgid":)" + org + R"(,"emailaddress":"b@x.test"})"},
      {"an escape", R"({"ForSection":"dashboard","OrgID":)" + org +
                        R"(,"EmailAddress":"c@x.test","DisplayName":"Ann \"the\" Lee"})"},
      {"beyond ASCII", R"({"ForSection":"dashboard","OrgID":)" + org +
                           R"(,"EmailAddress":"d@x.test","DisplayName":"Zo)" "\xc3\xab\"}"},
      {"a name twice", R"({"ForSection":"portal","ForSection":"dashboard","OrgID":)" + org +
                           R"(,"EmailAddress":"e@x.test"})"},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    auto expected = record::DecodeJson<SSOAccessData>(body);
    ASSERT_TRUE(expected) << expected.error().message;
    ASSERT_TRUE(ValidateSSOAccessData(*expected, nullptr).valid);
    Answer a = NonceByAdmin(body);
    ASSERT_EQ(a.status, 200) << a.body;
    auto stored = SSOSessions.GetSession(Nonce(a));
    ASSERT_TRUE(stored);
    EXPECT_EQ(record::ToJson(*stored), record::ToJson(*expected));
    // The stored text is also decoded without GetSession, so a mistake in the direct read cannot
    // hide by occurring on both the way in and the way out.
    auto raw = record::DecodeJson<SSOAccessData>(Redis({"GET", "orv-nonce-prefix" + Nonce(a)}));
    ASSERT_TRUE(raw);
    EXPECT_EQ(record::ToJson(*raw), record::ToJson(*expected));
  }
}

// Each refusal must give its exact status and message. The cases follow the order of the checks,
// from the body through the section and the organisation to the group, and each record is valid up
// to the point it tests.
TEST_F(SingleSignOn, RefusedNonceRequests) {
  const std::string other_org = NewOrg();
  // A real group, so the refusal comes from comparing organisations and not from a failed look-up.
  const std::string foreign_group = NewGroup(other_org, {{"apis", "write"}});
  const std::string prefix = "Cannot create an SSO session for an invalid payload: [Error: ";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"empty body", "", 400, "Zero length body"},
      {"not the record's form", R"({"ForSection": 7})", 400, "Request body malformed"},
      {"no JSON", "nonce please", 400, "Request body malformed"},
      {"section letter case", Body("Dashboard", org_), 400,
       prefix + "Invalid `ForSection`('Dashboard'). Could be either 'dashboard' or 'portal'.]"},
      {"no organisation", Body("dashboard", ""), 400, prefix + "Empty org id.]"},
      {"malformed organisation", Body("dashboard", "123"), 400,
       prefix + "Invalid org id ('123'). Must be an ObjectHex).]"},
      {"another caller's organisation", Body("dashboard", other_org), 403,
       prefix + "Org id ('" + other_org + "') is not the organisation of the caller.]"},
      {"group of another organisation", Body("dashboard", org_, "", foreign_group), 400,
       prefix + "Group id not found in org ('" + org_ + "').]"},
  };
  for (const auto& c : cases) {
    ExpectError(NonceByApi(c.body), c.status, c.message);
  }
  // The admin secret may name any organisation, but still no group of another one.
  EXPECT_EQ(NonceByAdmin(Body("dashboard", other_org)).status, 200);
  ExpectError(NonceByAdmin(Body("dashboard", org_, "", foreign_group)), 400,
              prefix + "Group id not found in org ('" + org_ + "').]");
  // A fresh id has the right form but belongs to no organisation, so it gets as far as the
  // look-up. It has to go through the admin API: on the management API the caller's organisation
  // is compared first and would answer 403.
  const std::string unknown = record::ObjectId::New().Hex();
  ExpectError(NonceByAdmin(Body("dashboard", unknown)), 400,
              prefix + "Org id not found ('" + unknown + "').]");
}

// The same organisation is accepted first and refused after UI.Cloud is set, which shows that its
// own switch counts only there.
TEST_F(SingleSignOn, OrganisationWithoutSingleSignOn) {
  const std::string closed = NewOrg(false);
  EXPECT_EQ(NonceByAdmin(Body("dashboard", closed)).status, 200);
  Configure([](config::Config& c) { c.UI.Cloud = true; });
  ExpectError(NonceByAdmin(Body("dashboard", closed)), 403,
              "Cannot create an SSO session for an invalid payload: [Error: SSO not enabled for "
              "org ('" +
                  closed + "')]");
}

// What the nonce check reads of the organisation is kept between nonces, but every write of
// the organisation, by this process or by another one (straight to the shared store, then the
// shared generation raised), shows on the very next nonce. Each write is followed by two
// nonces: the first reads the store again, the second is answered from what it kept.
TEST_F(SingleSignOn, OrganisationWritesShowOnTheNextNonce) {
  // Without this, switching single sign-on off would still answer 200 and the cases below could
  // not see the write.
  Configure([](config::Config& c) { c.UI.Cloud = true; });
  const std::string prefix = "Cannot create an SSO session for an invalid payload: [Error: ";
  auto set_sso = [this](bool on) {
    users::OrganisationDocument org;
    ASSERT_TRUE(org.GetById(org_));
    org.SSOEnabled = on;
    ASSERT_TRUE(org.Update());
  };
  // Writes to the collection directly, past OrganisationDocument, so raising the shared generation
  // is the only sign this process gets that what it kept is out of date.
  auto set_sso_by_another_server = [this](bool on) {
    auto coll = services::OpenCollection(users::kOrganisationsCollection);
    ASSERT_TRUE(coll);
    ASSERT_TRUE((*coll)->UpdateOne(
        platform::docstore::Document{{"_id", *record::ObjectId::FromHex(org_)}},
        platform::docstore::Document{
            {"$set", platform::docstore::Document{{"sso_enabled", on}}}}));
    ASSERT_TRUE(services::RedisConn.IncrementKey(
        std::string(services::kOrganisationGenerationKey), 0));
  };
  struct Case {
    const char* write;
    std::function<void()> apply;
    int status;
    std::string message;
  };
  const std::string closed = prefix + "SSO not enabled for org ('" + org_ + "')]";
  const std::string gone = prefix + "Org id not found ('" + org_ + "').]";
  // The cases build on one another and must stay in this order: each switch reverses the one
  // before, and the import needs the organisation deleted first.
  const Case cases[] = {
      {"single sign-on switched off", [&] { set_sso(false); }, 403, closed},
      {"switched on again", [&] { set_sso(true); }, 200, ""},
      {"switched off by another server", [&] { set_sso_by_another_server(false); }, 403, closed},
      {"switched on by another server", [&] { set_sso_by_another_server(true); }, 200, ""},
      {"the organisation deleted",
       [&] {
         users::OrganisationDocument org;
         ASSERT_TRUE(org.GetById(org_));
         ASSERT_TRUE(org.Delete());
       },
       400, gone},
      {"imported again under its id",
       [&] {
         users::OrganisationDocument org;
         // The old id is set again, so the record naming org_ is valid once more and the 400 kept
         // from the deletion must give way to 200.
         org.Id = *record::ObjectId::FromHex(org_);
         org.OwnerName = "Org";
         org.SSOEnabled = true;
         ASSERT_TRUE(org.InsertWithID());
       },
       200, ""},
  };
  // Two nonces before the first write make sure that something is already kept; otherwise the
  // first case would read the store anyway and prove nothing.
  ASSERT_EQ(NonceByAdmin(Body("dashboard", org_)).status, 200);
  ASSERT_EQ(NonceByAdmin(Body("dashboard", org_)).status, 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    c.apply();
    for (int nonce = 0; nonce < 2; ++nonce) {
      Answer a = NonceByAdmin(Body("dashboard", org_));
      if (c.status == 200) {
        EXPECT_EQ(a.status, 200) << a.body;
      } else {
        ExpectError(a, c.status, c.message);
      }
    }
  }
}

// Follows one nonce through its whole life: the redirect and cookie, the session and its rights,
// the deleted key, and the refusal when it is used again.
TEST_F(SingleSignOn, DashboardNonceBecomesASessionOnce) {
  // The default rights give the new user something to show in the session, and SecureCookies is
  // what the Secure attribute checked below depends on.
  Configure([](config::Config& c) {
    c.SSOPermissionDefaults = {{"apis", "read"}};
    c.HostConfig.SecureCookies = true;
  });
  std::string nonce = Nonce(NonceByApi(Body("dashboard", org_, "sso@example.com", "", "Sam")));
  Answer first = Quelp(nonce);
  EXPECT_EQ(first.status, 301);
  EXPECT_EQ(first.headers.Get("Location"), "/");
  EXPECT_EQ(first.body, "");
  std::string cookie(first.headers.Get("Set-Cookie"));
  EXPECT_THAT(cookie, ::testing::EndsWith("; HttpOnly; Secure; SameSite=Lax"));
  EXPECT_THAT(cookie, ::testing::Not(HasSubstr("Path=")));
  std::string token = SessionCookie(first);
  auto session = UserSessions.GetSession(token);
  ASSERT_TRUE(session) << token;
  // No valid id means that the user was made for this sign-in and not loaded from the store.
  EXPECT_FALSE(session->UserData.Id.Valid());
  EXPECT_EQ(session->UserData.LastName, "Sam");
  EXPECT_EQ(session->UserData.Rights, (config::UserPermissionObject{{"apis", "read"}}));
  // The list is kept per organisation and address. Reading it from 0 to -1 returns all of it, so
  // being equal to the token means that this is the user's only session.
  EXPECT_EQ(RedisCli({"LRANGE", "orv-admin-api-" + org_ + "sso@example.com", "0", "-1"}), token);
  EXPECT_EQ(Redis({"EXISTS", "orv-nonce-prefix" + nonce}), "0");
  // The session works on the management API with the configured rights.
  EXPECT_EQ(Api(token, "GET", "/apis/").status, 200);

  // The key is gone, so the second visit fails at the look-up, before any user or session is made,
  // and sets no session cookie.
  Answer second = Quelp(nonce);
  EXPECT_EQ(second.status, 301);
  EXPECT_EQ(second.headers.Get("Location"), "/?fail=true");
  EXPECT_EQ(SessionCookie(second), "");
}

// The sign-in itself succeeds and gives a token; it is the rights check that refuses both the read
// and the write with 403.
TEST_F(SingleSignOn, WithoutDefaultRightsTheUserMayDoNothing) {
  std::string nonce = Nonce(NonceByApi(Body("dashboard", org_, "plain@example.com")));
  std::string token = SessionCookie(Quelp(nonce));
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Api(token, "GET", "/apis/").status, 403);
  EXPECT_EQ(Api(token, "PUT", "/portal/cname").status, 403);
}

TEST_F(SingleSignOn, PortalNonceIsRefusedAndKept) {
  std::string nonce = Nonce(NonceByApi(Body("portal", org_, "dev@example.com")));
  Answer a = Quelp(nonce);
  EXPECT_EQ(a.headers.Get("Location"), "/?fail=true");
  // The handler returns at the section check, before the deletion, so the key must still be there.
  EXPECT_EQ(Redis({"EXISTS", "orv-nonce-prefix" + nonce}), "1");
  // An empty nonce is refused before the store is asked, an unknown one after; the browser sees
  // the same redirect for both.
  EXPECT_EQ(Quelp("").headers.Get("Location"), "/?fail=true");
  EXPECT_EQ(Quelp("unknown").headers.Get("Location"), "/?fail=true");
}

TEST_F(SingleSignOn, UserLookup) {
  Configure([](config::Config& c) { c.SSOEnableUserLookup = true; });
  // Stored with capitals but asked for in lower case, so the look-up has to find the address
  // whatever its letter case.
  auto stored = Member("Known@Example.com", org_, {{"apis", "write"}});
  std::string nonce = Nonce(NonceByApi(Body("dashboard", org_, "known@example.com")));
  std::string token = SessionCookie(Quelp(nonce));
  auto session = UserSessions.GetSession(token);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->UserData.Id, stored.Id);
  // The login time is written in the background, so reloading the user without waiting could still
  // show a zero date.
  WaitForLastLoginRecords();
  users::User reloaded;
  ASSERT_TRUE(reloaded.GetById(stored.Id.Hex()));
  EXPECT_FALSE(reloaded.LastLoginDate.IsZero());

  // The same address in another organisation does not sign in to this one.
  const std::string other_org = NewOrg();
  Member("elsewhere@example.com", other_org, {{"apis", "write"}});
  std::string foreign = Nonce(NonceByAdmin(Body("dashboard", org_, "elsewhere@example.com")));
  EXPECT_EQ(Quelp(foreign).headers.Get("Location"), "/?fail=true");
}

// Look-up is on so that the sign-in resolves to the stored user who already holds a session. The
// earlier token must be gone and the new one alive, which holds only if the flush runs before the
// new session is created.
TEST_F(SingleSignOn, ParallelSessionsFlushedWhenDisabled) {
  Configure([](config::Config& c) {
    c.SSOEnableUserLookup = true;
    c.DisableParallelSessions = true;
  });
  auto stored = Member("single@example.com", org_, {{"apis", "write"}});
  std::string earlier = DashboardToken(stored);
  std::string token =
      SessionCookie(Quelp(Nonce(NonceByApi(Body("dashboard", org_, "single@example.com")))));
  ASSERT_FALSE(token.empty());
  EXPECT_FALSE(UserSessions.GetSession(earlier));
  EXPECT_TRUE(UserSessions.GetSession(token));
}

// The audit entry should say who the nonce was made for without giving away anything that could be
// used to sign in.
TEST_F(SingleSignOn, AuditShowsTheRecordButNotTheNonce) {
  test_support::TempDir dir;
  std::string log_path = dir.path() + "/audit.log";
  Configure([&](config::Config& c) {
    c.Audit.Enabled = true;
    c.Audit.Path = log_path;
  });
  // InitAuditLog follows each change of the audit settings, here to open the log at the temporary
  // path and below to close it again.
  InitAuditLog();
  BuildRoutes();
  std::string nonce = Nonce(NonceByApi(Body("dashboard", org_, "aud@example.com")));
  Configure([](config::Config& c) { c.Audit.Enabled = false; });
  InitAuditLog();  // off again, for the tests that follow in this process
  std::ifstream in(log_path);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(log, HasSubstr("Action: Create SSO Nonce\n"));
  // The member stays in the entry with its value masked, while the record beside it stays
  // readable.
  EXPECT_THAT(log, HasSubstr(R"("Nonce":"<hidden>")"));
  EXPECT_THAT(log, HasSubstr(R"("EmailAddress":"aud@example.com")"));
  // Searches the whole file, so neither the nonce nor the caller's access key may turn up in
  // another part of the entry, such as the request or the answer.
  EXPECT_THAT(log, ::testing::Not(HasSubstr(nonce)));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(admin_.AccessKey)));
}

}  // namespace
}  // namespace orv::dashboard::sso::api
