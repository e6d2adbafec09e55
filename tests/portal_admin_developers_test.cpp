// The organisation's portal developers and their keys through the running dashboard's admin
// API, with an HttpStub as the gateway.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dashboard/access/sessions.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/organisation.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/portal_admin_server.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDeveloper;
using record::Json;
using test_support::CannedResponse;
using test_support::PortalAdminServer;

// Exercises the administration of portal developers: creating, listing, searching, replacing and
// deleting them, setting passwords, and changing, resetting or revoking their keys. Requests go to
// the running dashboard, which passes key operations on to a stub gateway that the tests load with
// canned replies. Results are checked in three places: the reply, the developer or organisation
// read back from the store, and the requests the gateway received. Developers are made through the
// API when its counting and hashing matter, and stored directly when a certain state is needed.
class PortalAdminDevelopers : public PortalAdminServer {
 protected:
  // Reads the counter kept in the organisation's document, which is not a count of the stored
  // developers: StoreDeveloper adds a developer without raising it.
  std::int64_t DeveloperCount() {
    dashboard::users::OrganisationDocument org;
    EXPECT_TRUE(org.GetById(org_));
    return org.DeveloperCount;
  }
  // Reads from the store anew at each call, so a copy taken before a request does not show its
  // effect. If the read fails, the test is marked as failed and an empty developer is returned.
  PortalDeveloper Stored(const std::string& id) {
    PortalDeveloper dev;
    EXPECT_TRUE(dev.GetById(id)) << id;
    return dev;
  }
  // Lists the requests in the order the stub recorded them, so a test can check the sequence of
  // calls as well as their number.
  std::vector<std::string> GatewaySaw() {
    std::vector<std::string> out;
    for (const auto& r : gateway_.Requests()) out.push_back(r.method + " " + r.Path());
    return out;
  }
};

// The old clients' GET that changes a key's policies needs what the PUT needs: the write right
// and, for a browser's session cookie, the CSRF token. A tool with its access key needs no token.
TEST_F(PortalAdminDevelopers, LegacyPolicyChangeByGetNeedsWhatThePutNeeds) {
  const std::string p1 = StorePolicy(org_, "P1");
  const std::string p2 = StorePolicy(org_, "P2");
  const std::string id =
      StoreDeveloper({.Email = "k@acme.test", .Keys = {{"K", {p1}}}, .Subscriptions = {{p1, "K"}}});
  gateway_.On("POST", "/orv/keys/policy/K", CannedResponse{.body = R"({"status":"ok"})"});
  const std::string reader_key = NewUser(org_, "reader@acme.test", R"({"portal":"read"})");
  const std::string writer_key = NewUser(org_, "writer@acme.test", R"({"portal":"write"})");
  // Opens a session for the user who has this access key, without going through the login page. An
  // empty string means that no session was made.
  auto session_of = [](const std::string& key) {
    dashboard::users::User user;
    EXPECT_TRUE(user.GetByAccessKey(key));
    return dashboard::access::UserSessions.CreateDashboardSession(user).value_or("");
  };
  const std::string reader = session_of(reader_key), writer = session_of(writer_key);
  // The tests choose the token themselves: the cookie and the X-CSRF-Token header have to carry
  // the same value. The second token is as well formed as the first and differs only in content.
  const std::string csrf = base64::StdEncode(std::string(32, 'k'));
  const std::string other_csrf = base64::StdEncode(std::string(32, 'x'));
  struct Case {
    std::string what;
    test_support::Headers headers;
    int status;
    std::string body_holds;
  };
  const std::string no_right =
      "Not authorised - You do not have permission, please contact your administrator";
  // The right is checked before the token, so a reader with a cookie and no token gets 403 and not
  // the CSRF failure. An access key in the Authorization header needs no token, but it still needs
  // the write right.
  const Case cases[] = {
      {"read right, cookie alone", {{"Cookie", "authorisation=" + reader}}, 403, no_right},
      {"read right, cookie and token",
       {{"Cookie", "authorisation=" + reader + "; csrf_token=" + csrf}, {"X-CSRF-Token", csrf}},
       403,
       no_right},
      {"read right, access key", {{"Authorization", reader_key}}, 403, no_right},
      {"write right, cookie alone", {{"Cookie", "authorisation=" + writer}}, 400, "CSRF Failure"},
      {"write right, another token",
       {{"Cookie", "authorisation=" + writer + "; csrf_token=" + csrf},
        {"X-CSRF-Token", other_csrf}},
       400,
       "CSRF Failure"},
      {"write right, cookie and token",
       {{"Cookie", "authorisation=" + writer + "; csrf_token=" + csrf}, {"X-CSRF-Token", csrf}},
       200,
       "Policy updated"},
      {"write right, access key", {{"Authorization", writer_key}}, 200, "Policy updated"},
  };
  std::string held = p1;
  for (const auto& c : cases) {
    // Asks for the policy the key does not hold, so a change that should have been refused would
    // show. The first five cases ask for p2 and leave p1 in place, the sixth moves the key to p2
    // and the seventh back to p1.
    const std::string wanted = held == p1 ? p2 : p1;
    // Calls the server itself, since the credentials differ from case to case, and therefore
    // writes out the full /api path.
    auto r = server_.Call("GET", "/api/portal/developers/" + id + "/K/" + wanted, "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.body;
    EXPECT_NE(r.body.find(c.body_holds), std::string::npos) << c.what << "\n" << r.body;
    if (c.status == 200) held = wanted;
    EXPECT_EQ(Stored(id).Keys.at("K"), std::vector<std::string>{held}) << c.what;
  }
  // The same refusal as the PUT's for the reader.
  auto put =
      server_.Call("PUT", "/api/portal/developers/" + id + "/keys/K",
                   R"({"apply_policies":[")" + p2 + R"("]})", {{"Authorization", reader_key}});
  EXPECT_EQ(put.status, 403) << put.body;
}

// Holds the paging expectations shared by two fixtures that differ only in whether ownership
// filtering is on. The flag is a constructor argument because the configuration is fixed when the
// server starts.
class PortalAdminDeveloperPages : public PortalAdminServer {
 protected:
  explicit PortalAdminDeveloperPages(bool ownership = false)
      : PortalAdminServer([ownership](config::Config& c) { c.EnableOwnership = ownership; }) {}
  // Lists 25 stored developers; the emails of the page asked for, and the page count.
  std::pair<std::vector<std::string>, int> Page(const std::string& query) {
    // The developers are added at the first call only, as a second round would double the list.
    // The one in the other organisation must never be listed: counted in, it would make six
    // entries on the last page instead of five.
    if (!filled_) {
      for (int i = 0; i < 25; ++i) StoreDeveloper({.Email = fmt::format("d{}@acme.test", i)});
      StoreDeveloper({.Email = "x@other.test", .OrgId = other_org_});
      filled_ = true;
    }
    auto r = Api("GET", "/portal/developers" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> emails;
    // The list may be null when it is empty, so it is walked only if it is an array.
    if (r.json["Data"].is_array()) {
      for (const auto& d : r.json["Data"]) emails.push_back(d.value("email", ""));
    }
    return {emails, r.json.value("Pages", 0)};
  }
  void ExpectPages() {
    using Emails = std::vector<std::string>;
    // With ten to a page, 25 developers make three pages, and the third holds the last five, d20
    // to d24, in the order they were stored.
    EXPECT_EQ(Page("?p=3"), std::make_pair(Emails{"d20@acme.test", "d21@acme.test", "d22@acme.test",
                                                  "d23@acme.test", "d24@acme.test"},
                                           3));
    EXPECT_EQ(Page("?p=9").first.size(), 5u);  // beyond the end: the last page
    EXPECT_EQ(Page("?p=-1").first.size(), 25u);
    // Page -1 returns the whole list, and the page count in the reply is then -1 too.
    EXPECT_EQ(Page("?p=-1").second, -1);
    EXPECT_EQ(Page("").first.front(), "d0@acme.test");
  }
  bool filled_ = false;
};

// Runs the same expectations with ownership filtering on, where the list is filtered before it is
// cut into pages.
class PortalAdminDeveloperPagesFiltered : public PortalAdminDeveloperPages {
 protected:
  PortalAdminDeveloperPagesFiltered() : PortalAdminDeveloperPages(true) {}
};

// Read page by page from the store when nothing is filtered, or filtered after a whole read:
// the same pages.
TEST_F(PortalAdminDeveloperPages, ArePagedByTheStore) { ExpectPages(); }
TEST_F(PortalAdminDeveloperPagesFiltered, ArePagedAfterTheOwnershipFilter) { ExpectPages(); }

TEST_F(PortalAdminDevelopers, CreateReadSearchAndReplace) {
  // The address has blanks around it and mixed case, and the body tries to set its own creation
  // date. The stored developer must have the tidied address and the server's time.
  auto made = Api(
      "POST", "/portal/developers",
      R"({"email":" Dev.One@ACME.test ","password":"secret-1","date_created":"2001-01-01T00:00:00Z"})");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = made.Message();
  ASSERT_EQ(id.size(), 24u);
  EXPECT_EQ(DeveloperCount(), 1);
  PortalDeveloper stored = Stored(id);
  EXPECT_EQ(stored.Email, "dev.one@acme.test");
  // Ten minutes of tolerance allows for a slow run and still rules out the date of 2001 from the
  // body.
  EXPECT_GT(stored.DateCreated.UnixSeconds(), record::Time::Now().UnixSeconds() - 600);
  EXPECT_TRUE(stored.IsPasswordValid("secret-1"));

  // Differs from the stored address in letter case alone, so this shows that duplicates are looked
  // for after the address is put in lower case.
  ExpectError(Api("POST", "/portal/developers", R"({"email":"DEV.ONE@acme.test"})"), 400,
              "This account already exists in this organisation");
  ExpectError(Api("POST", "/portal/developers", R"({"email":"not-an-address"})"), 400,
              "Email is invalid");
  // Neither refused request may take a place in the organisation's count.
  EXPECT_EQ(DeveloperCount(), 1);

  // Plus signs: once encoded the second decoding makes a blank, twice encoded a plus.
  StoreDeveloper({.Email = "a+b@acme.test"});
  ExpectError(Api("GET", "/portal/developers/email/a%2Bb@acme.test"), 404,
              "Could not retrieve portal object");
  auto plus = Api("GET", "/portal/developers/email/a%252Bb@acme.test");
  EXPECT_EQ(plus.json.value("email", ""), "a+b@acme.test") << plus.body;

  auto found = Api("GET", "/portal/developers/search?q=ONE");
  ASSERT_EQ(found.status, 200) << found.body;
  ASSERT_EQ(found.json["developers"].size(), 1u) << found.body;
  EXPECT_EQ(found.json.value("pages", 0), 1);
  // The quote after the word makes this match a JSON key ending in "password", not the word in
  // other text.
  EXPECT_EQ(found.body.find("password\""), std::string::npos) << found.body;
  EXPECT_EQ(Api("GET", "/portal/developers/search?q=.*").json["developers"].size(), 0u);
  // The query is decoded once, so a%2Bb finds the plus sign here, whereas the address in the path
  // above needed it encoded twice.
  EXPECT_EQ(Api("GET", "/portal/developers/search?q=a%2Bb").json["developers"].size(), 1u);

  // A read, changed and replaced, keeps the hash, the history and the clients' secrets.
  PortalDeveloper with_client = Stored(id);
  // Put straight into the store so that there is a client secret which the API must hide on
  // reading and keep on replacing.
  with_client.OauthClients["p1"] = {{.ClientID = "c1", .ClientSecret = "client-secret"}};
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Update(with_client));
  auto read = Api("GET", "/portal/developers/" + id);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body.find("secret\""), std::string::npos) << read.body;
  EXPECT_EQ(read.body.find("client-secret"), std::string::npos) << read.body;
  // The body sent back is what the API returned, so it lacks the hash and the client secret. The
  // replacement has to take both from the stored developer, or the checks below would fail.
  Json changed = read.json;
  changed["fields"] = {{"company", "Acme"}};
  auto replaced = Api("PUT", "/portal/developers/" + id, record::DumpJson(changed));
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  PortalDeveloper after = Stored(id);
  EXPECT_EQ(after.Fields.at("company"), "Acme");
  EXPECT_TRUE(after.IsPasswordValid("secret-1"));
  EXPECT_EQ(std::get<0>(after.GetOAuthClient("c1")).ClientSecret, "client-secret");

  const std::string theirs = StoreDeveloper({.Email = "x@other.test", .OrgId = other_org_});
  // A body id that differs from the path is refused with 400, while a path that names another
  // organisation's developer gives 403 in the next request.
  ExpectError(
      Api("PUT", "/portal/developers/" + id, R"({"id":")" + theirs + R"(","email":"z@acme.test"})"),
      400, "Invalid `id` value");
  ExpectError(Api("PUT", "/portal/developers/" + theirs, R"({"email":"z@acme.test"})"), 403,
              "Object not owned by this organisation, write is forbidden");
  EXPECT_EQ(Stored(theirs).Email, "x@other.test");
}

TEST_F(PortalAdminDevelopers, PasswordFollowsThePolicyAndTheHistory) {
  const std::string id =
      Api("POST", "/portal/developers", R"({"email":"pat@acme.test","password":"first-pw"})")
          .Message();
  ASSERT_EQ(id.size(), 24u);
  auto too_short = Api("POST", "/portal/developers/password/" + id, R"({"password":"abc"})");
  ExpectError(too_short, 400, "Developer password validation failed.");
  // The refusal also lists the reasons under "Errors", and the old password must go on working.
  EXPECT_FALSE(too_short.json["Errors"].empty()) << too_short.body;
  EXPECT_TRUE(Stored(id).IsPasswordValid("first-pw"));
  auto changed = Api("POST", "/portal/developers/password/" + id, R"({"password":"second-pw"})");
  EXPECT_EQ(changed.Message(), "Password changed") << changed.body;
  EXPECT_TRUE(Stored(id).IsPasswordValid("second-pw"));
  // An id of the right length that belongs to no developer, so the answer is 404 and not a
  // complaint about the id's form.
  ExpectError(Api("POST", "/portal/developers/password/" + std::string(24, '0'),
                  R"({"password":"third-pw"})"),
              404, "Could not retrieve developer object");
}

// Starts the server with a password history of three, which the default fixture does not set.
class PortalAdminDeveloperHistory : public PortalAdminServer {
 protected:
  PortalAdminDeveloperHistory()
      : PortalAdminServer([](config::Config& c) { c.Security.EnforcePasswordHistory = 3; }) {}
};

TEST_F(PortalAdminDeveloperHistory, SettingAPasswordConsultsAndExtendsTheHistory) {
  const std::string id =
      Api("POST", "/portal/developers", R"({"email":"hist@acme.test","password":"first-pw"})")
          .Message();
  ASSERT_EQ(id.size(), 24u);
  auto set = [&](const std::string& pw) {
    return Api("POST", "/portal/developers/password/" + id, R"({"password":")" + pw + R"("})");
  };
  EXPECT_EQ(set("second-pw").Message(), "Password changed");
  // The first password is no longer the current one, so this refusal can only come from the
  // history. The next line tries the current password, which is refused as well.
  ExpectError(set("first-pw"), 400, "Developer password validation failed.");
  ExpectError(set("second-pw"), 400, "Developer password validation failed.");
  PortalDeveloper stored;
  ASSERT_TRUE(stored.GetById(id));
  EXPECT_TRUE(stored.IsPasswordValid("second-pw"));
  // A password not used before is still accepted, so the two refusals were about reuse and did not
  // block the developer.
  EXPECT_EQ(set("third-pw").Message(), "Password changed");
}

TEST_F(PortalAdminDevelopers, DeleteDestroysTheKeysFirstAndStopsAtARefusal) {
  // Only k1 gets a reply for its deletion at first. The stub has none for k2, which makes that
  // deletion fail.
  gateway_.On("DELETE", "/orv/keys/k1", CannedResponse{.body = R"({"status":"ok"})"});
  const std::string id =
      Api("POST", "/portal/developers", R"({"email":"keys@acme.test","password":"pw-pw-pw"})")
          .Message();
  PortalDeveloper dev = Stored(id);
  // The keys are written to the store directly, as the test is about their removal and not about
  // how they were granted.
  dev.Keys = {{"k1", {"p1"}}, {"k2", {"p1"}}};
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Update(dev));

  ExpectError(Api("DELETE", "/portal/developers/" + id), 500,
              "Failure deleting key, please contact your administrator");
  // k1 is destroyed, then k2 is tried, and the repeated entry shows that the failed deletion is
  // attempted once more before the request gives up.
  EXPECT_EQ(GatewaySaw(), (std::vector<std::string>{"DELETE /orv/keys/k1", "DELETE /orv/keys/k2",
                                                    "DELETE /orv/keys/k2"}));
  // The developer and the count stay as they were, so the administrator can send the same request
  // again once the gateway accepts it.
  EXPECT_EQ(Stored(id).Email, "keys@acme.test");
  EXPECT_EQ(DeveloperCount(), 1);

  gateway_.On("DELETE", "/orv/keys/k2", CannedResponse{.body = R"({"status":"ok"})"});
  EXPECT_EQ(Api("DELETE", "/portal/developers/" + id).Message(), "Data deleted");
  EXPECT_EQ(DeveloperCount(), 0);
  // A developer stored without a place counted: the count stays at 0.
  const std::string uncounted = StoreDeveloper({.Email = "u@acme.test"});
  EXPECT_EQ(Api("DELETE", "/portal/developers/" + uncounted).Message(), "Data deleted");
  EXPECT_EQ(DeveloperCount(), 0);
  ExpectError(Api("DELETE", "/portal/developers/" + uncounted), 404,
              "Could not retrieve developer object");
}

TEST_F(PortalAdminDevelopers, KeyPoliciesRevocationAndQuotaResetKeepToTheDevelopersKeys) {
  const std::string p1 = StorePolicy(org_, "P1");
  const std::string p2 = StorePolicy(org_, "P2");
  const std::string p3 = StorePolicy(org_, "P3");
  const std::string theirs = StorePolicy(other_org_, "Theirs", {"b1"});
  // Key J with policy p3 is a bystander: the changes to K below must leave it and its subscription
  // alone.
  const std::string id = StoreDeveloper({.Email = "k@acme.test",
                                         .Keys = {{"K", {p1}}, {"J", {p3}}},
                                         .Subscriptions = {{p1, "K"}, {p3, "J"}}});
  gateway_.On("POST", "/orv/keys/policy/K", CannedResponse{.body = R"({"status":"ok"})"});

  ExpectError(Api("PUT", "/portal/developers/" + id + "/keys/K", R"({"apply_policies":[]})"), 404,
              "No policies specified");
  ExpectError(Api("PUT", "/portal/developers/" + id + "/keys/K",
                  R"({"apply_policies":[")" + theirs + R"("]})"),
              404, "Could not retrieve policy");
  ExpectError(Api("PUT", "/portal/developers/" + id + "/keys/someone-elses",
                  R"({"apply_policies":[")" + p2 + R"("]})"),
              404, "This user does not have an access record for this API");
  // All three refusals have to come before the gateway is called, otherwise a key could be changed
  // there while the stored developer is not.
  EXPECT_TRUE(gateway_.Requests().empty());

  auto moved =
      Api("PUT", "/portal/developers/" + id + "/keys/K", R"({"apply_policies":[")" + p2 + R"("]})");
  EXPECT_EQ(moved.Message(), "Policy updated") << moved.body;
  PortalDeveloper dev = Stored(id);
  EXPECT_EQ(dev.Keys.at("K"), std::vector<std::string>{p2});
  // The subscription follows the key: the entry p1 to K is replaced by p2 to K, and p3 to J
  // remains.
  EXPECT_EQ(dev.Subscriptions, (std::map<std::string, std::string>{{p2, "K"}, {p3, "J"}}));
  auto legacy = Api("GET", "/portal/developers/" + id + "/K/" + p1);
  EXPECT_EQ(legacy.Message(), "Policy updated") << legacy.body;
  EXPECT_EQ(Stored(id).Keys.at("K"), std::vector<std::string>{p1});

  // Quota reset: the key is written back without a suppress-reset value, then announced with it.
  gateway_.On("GET", "/orv/keys/K",
              CannedResponse{.body = R"({"org_id":")" + org_ + R"(","alias":"al"})"});
  gateway_.On("PUT", "/orv/keys/K", CannedResponse{.body = R"({"status":"ok"})"});
  auto reset = Api("POST", "/portal/developers/" + id + "/keys/K/reset_quota");
  EXPECT_EQ(reset.Message(), "User key quota reseted") << reset.body;
  // Two policy changes, then the reset's two events.
  auto events = keyspace_.Read(4, R"(key_event.update")");
  // Stops the test if events are missing, since the lines below index into the list. Entries 0 and
  // 1 belong to the two policy changes, 2 and 3 to the reset.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].find("suppressReset"), std::string::npos) << events[2];
  EXPECT_NE(events[3].find(R"("suppressReset":"1")"), std::string::npos) << events[3];
  ExpectError(Api("POST", "/portal/developers/" + id + "/keys/nope/reset_quota"), 404,
              "This user does not have an access record for this API");

  // Revocation names the key up to its first comma.
  gateway_.On("DELETE", "/orv/keys/K", CannedResponse{.body = R"({"status":"ok"})"});
  // "K,rest" is cut at the comma, so K is the key that is revoked at the gateway and removed from
  // the developer.
  auto revoked = Api("DELETE", "/portal/developers/" + id + "/keys/K,rest");
  EXPECT_EQ(revoked.Message(), "User key revoked") << revoked.body;
  dev = Stored(id);
  EXPECT_EQ(dev.Keys.count("K"), 0u);
  // Both records of the key are gone, its policies and its subscription, while J is still there.
  EXPECT_EQ(dev.Subscriptions, (std::map<std::string, std::string>{{p3, "J"}}));
  // Once removed from the developer the key is unknown to the dashboard, so revoking it again
  // gives 404.
  ExpectError(Api("DELETE", "/portal/developers/" + id + "/keys/K"), 404,
              "This user does not have an access record for this API");
}

TEST_F(PortalAdminDevelopers, RevokeAllTokensOnlyForTheDevelopersOwnClient) {
  // The gateway knows the client whichever developer is named in the path, so the refusal below
  // rests on the dashboard's own record of who has c9.
  gateway_.On("GET", "/orv/oauth/clients/a1/c9",
              CannedResponse{.body = R"({"client_id":"c9","secret":"s9"})"});
  gateway_.On("GET", "/orv/oauth/clients/a1/c9/tokens", CannedResponse{.body = "[]"});
  gateway_.On("POST", "/orv/oauth/revoke_all", CannedResponse{.body = R"({"status":"ok"})"});
  const std::string owner =
      StoreDeveloper({.Email = "o@acme.test", .OauthClients = {{"p", {{.ClientID = "c9"}}}}});
  const std::string other = StoreDeveloper({.Email = "n@acme.test"});

  ExpectError(Api("POST", "/portal/developers/oauth/" + other + "/a1/c9/revoke_all"), 403,
              "Object not owned by the specified developer, write is forbidden");
  // The status alone would not show whether the tokens had been revoked before the refusal, so the
  // gateway's calls are counted too.
  EXPECT_EQ(gateway_.Hits("/orv/oauth/revoke_all"), 0);
  auto revoked = Api("POST", "/portal/developers/oauth/" + owner + "/a1/c9/revoke_all");
  EXPECT_EQ(revoked.Message(), "tokens revoked successfully") << revoked.body;
  // One call in total, made by the request for the developer who has the client.
  EXPECT_EQ(gateway_.Hits("/orv/oauth/revoke_all"), 1);
}

}  // namespace
}  // namespace orv
