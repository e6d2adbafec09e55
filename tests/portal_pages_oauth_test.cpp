// The portal's OAuth-client pages over the wire, with a stub standing in for the gateways:
// the catalogue of entries a client may be made for, creation with its limit and redirect
// addresses, deletion, and the revocation of one or all tokens with their events.
#include <gtest/gtest.h>

#include <memory>

#include <mutex>
#include <set>

#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/portal_site.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::gatewaylink::RevokeAllTokenArgs;
using dashboard::gatewaylink::RevokeTokenArgs;
using dashboard::portal::PortalDBHandler;
using dashboard::portal::PortalDeveloper;
using test_support::HttpStub;
using test_support::PortalSite;
using test_support::PortalVisitor;

// A plain substring match, so an expected tag has to agree with the page to the letter, attributes
// and quotes included.
bool Has(const std::string& body, std::string_view text) {
  return body.find(text) != std::string::npos;
}

// Start must run before the other helpers: it fills in the site, the visitor and policy_, the one
// policy in the catalogue that a client may be made for. The helpers work on that policy, so the
// tests pass only what varies.
class PortalPagesOAuth : public ::testing::Test {
 protected:
  // Builds a catalogue of three entries of which one qualifies for OAuth clients: "Key API" grants
  // no OAuth API, and "Hidden" grants one but is not shown. An ASSERT failing here ends Start, not
  // the calling test.
  void Start(bool approval) {
    site_ = std::make_unique<PortalSite>(test_support::PortalSiteOptions{
        .edit = [this](config::Config& c) {
          c.OrvApi.Host = "http://127.0.0.1";
          c.OrvApi.Port = std::to_string(gateway_.port());
          c.OrvApi.Secret = "gateway-secret";
          // The separator joins several redirect addresses into one string, so it also decides
          // where a stored string is split again. The joined request and the last unsafe address
          // in the tests below both depend on ";".
          c.OauthRedirectUriSeparator = ";";
        },
        .portal = [approval](auto& conf) { conf.RequireKeyApproval = approval; }});
    site_->StoreApi("oauthapi", [](auto& api) { api.APIDefinition.UseOauth2 = true; });
    site_->StoreApi("oauthapi2", [](auto& api) { api.APIDefinition.UseOauth2 = true; });
    site_->StoreApi("plain", [](auto& api) { api.APIDefinition.UseStandardAuth = true; });
    // The policy covers two OAuth APIs so that deleting a client has more than one place to remove
    // it from.
    policy_ = site_->StorePolicy("OAuth plan", {"oauthapi", "oauthapi2"});
    const std::string plain = site_->StorePolicy("Key plan", {"plain"});
    const std::string hidden = site_->StorePolicy("Hidden OAuth plan", {"oauthapi"});
    auto limited = PortalSite::Entry("OAuth API", policy_);
    // With Override set, the entry's own settings count. That is why approval is set here as well
    // as on the portal, and why the limit of one client holds for this entry alone.
    limited.Config.Override = true;
    limited.Config.OAuthUsageLimit = 1;
    limited.Config.RequireKeyApproval = approval;
    auto hidden_entry = PortalSite::Entry("Hidden", hidden);
    hidden_entry.Show = false;
    site_->StoreCatalogue({limited, PortalSite::Entry("Key API", plain), hidden_entry});
    visitor_ = std::make_unique<PortalVisitor>(site_->Visitor());
    ASSERT_EQ(site_->SignUp(*visitor_, "dev@example.com").status, 302);
  }
  // Reads the record from the database on each call, so changes made by a page show only in a copy
  // taken after it.
  PortalDeveloper Developer(const std::string& email = "dev@example.com") {
    PortalDeveloper dev;
    EXPECT_TRUE(dev.GetByEmail(site_->org(), email));
    return dev;
  }
  // Opens the form first and drops its answer, then posts the caller's fields with the policy
  // added. The fields are taken by value because the list is extended here before it is handed on.
  test_support::HttpReply Create(std::vector<std::pair<std::string, std::string>> fields) {
    visitor_->Get(site_->Root() + "oauth-clients/new");
    fields.emplace_back("policy_id", policy_);
    return visitor_->PostForm(site_->Root() + "oauth-clients/new", std::move(fields));
  }
  // Loads the client list first so that a page has been seen before token() is read, then sends
  // that token in the header. A deletion without the header is refused, so the order here matters.
  // The path is relative to "oauth-clients/".
  test_support::HttpReply Json(const std::string& method, const std::string& path,
                               const std::string& body) {
    visitor_->Get(site_->Root() + "oauth-clients/");
    return visitor_->Call(method, site_->Root() + "oauth-clients/" + path, body,
                          {{"X-CSRF-Token", visitor_->token()},
                           {"Content-Type", "application/json"}});
  }

  // Declared first and therefore destroyed last, after the site that is configured to call it.
  HttpStub gateway_;
  std::unique_ptr<PortalSite> site_;
  std::unique_ptr<PortalVisitor> visitor_;
  std::string policy_;
};

TEST_F(PortalPagesOAuth, CatalogueCreationLimitAndDeletion) {
  Start(/*approval=*/false);
  auto empty_list = visitor_->Get(site_->Root() + "oauth-clients/");
  ASSERT_EQ(empty_list.status, 200) << empty_list.body;
  EXPECT_TRUE(Has(empty_list.body, "You have no OAuth clients yet."));

  // Each call asks the portal again, so the usage count can be compared before and after a client
  // is made.
  auto suggestions = [&] {
    auto r = visitor_->Get(site_->Root() + "oauth-clients/catalogue");
    EXPECT_EQ(r.status, 200);
    return record::ParseJson(r.body).value_or(record::Json())["suggestions"];
  };
  auto before = suggestions();
  // Of the three entries only "OAuth API" may be suggested, with none of its single permitted
  // client used yet.
  ASSERT_EQ(before.size(), 1u) << record::DumpJson(before);
  EXPECT_EQ(before[0]["value"], "OAuth API");
  EXPECT_EQ(before[0]["data"]["policy_id"], policy_);
  EXPECT_EQ(before[0]["data"]["nrOfUsage"], 0);
  EXPECT_EQ(before[0]["data"]["usageLimit"], 1);

  gateway_.On("POST", "/orv/oauth/clients/create",
              {.body = R"({"client_id":"c1","secret":"s1","redirect_uri":"https://a.test/cb"})"});
  auto made = Create({{"appDescription", "My app"}, {"redirectURLs[]", "https://a.test/cb"}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(Has(made.body, "<code class=\"client-id\">c1</code>")) << made.body;
  auto dev = Developer();
  // The subscript adds an empty list when the policy is absent, so a client that was not recorded
  // shows up here as size 0 rather than as an error. That only touches this local copy.
  ASSERT_EQ(dev.OauthClients[policy_].size(), 1u);
  EXPECT_EQ(dev.OauthClients[policy_][0].ClientID, "c1");
  EXPECT_EQ(suggestions()[0]["data"]["nrOfUsage"], 1);
  auto listed = visitor_->Get(site_->Root() + "oauth-clients/");
  EXPECT_TRUE(Has(listed.body, "<td class=\"client-id\">c1</td>"));

  // The first client used up the limit of 1, so the second is refused and the developer's record
  // still holds one, although the stub would have answered a creation again.
  auto over = Create({{"appDescription", "Second"}, {"redirectURLs[]", "https://a.test/cb"}});
  EXPECT_TRUE(Has(over.body, "OAuth client limit was reached")) << over.body;
  EXPECT_EQ(Developer().OauthClients[policy_].size(), 1u);

  // Without the header token the deletion is refused; with it the client goes everywhere.
  auto bare = visitor_->Call("DELETE", site_->Root() + "oauth-clients/c1");
  EXPECT_EQ(bare.status, 400);
  auto deleted = Json("DELETE", "c1", "");
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  // The client goes from every API of its policy.
  std::set<std::string> deleted_from;
  for (const auto& r : gateway_.Requests()) {
    if (r.method == "DELETE") deleted_from.insert(r.Path());
  }
  EXPECT_EQ(deleted_from, (std::set<std::string>{"/orv/oauth/clients/oauthapi/c1",
                                                 "/orv/oauth/clients/oauthapi2/c1"}));
  // The whole map must be empty: leaving the policy behind with an empty list of clients would
  // fail here.
  EXPECT_TRUE(Developer().OauthClients.empty());
}

TEST_F(PortalPagesOAuth, ApprovalKeepsTheRequestWithItsRedirectAddressesJoined) {
  Start(/*approval=*/true);
  auto made = Create({{"appDescription", "My app"},
                      {"useCase", "testing"},
                      {"redirectURLs[]", "https://a.test/cb"},
                      {"redirectURLs[]", "https://b.test/cb"}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(Has(made.body, "dev@example.com")) << made.body;
  dashboard::portalkeys::KeyRequestList list;
  ASSERT_TRUE(PortalDBHandler{}.GetListBySearchParam({{"org_id", site_->org()}}, list));
  ASSERT_EQ(list.List.size(), 1u);
  const auto& stored = list.List[0];
  EXPECT_FALSE(stored.Approved);
  EXPECT_EQ(stored.ForPlan, policy_);
  // This stops the test when the request has no OAuth details, since the next line dereferences
  // them.
  ASSERT_TRUE(stored.OauthInfo);
  EXPECT_EQ(stored.OauthInfo->RedirectURI, "https://a.test/cb;https://b.test/cb");
  // The form's "useCase" is stored under another name, "oauth_use_case". If it were missing, at()
  // would throw and the test would fail.
  EXPECT_EQ(stored.Fields.at("oauth_use_case"), "testing");
}

// Every way to an OAuth client (the portal's form, the approval of a stored key request) refuses
// the addresses that would run script, read files or split the gateway's answer, and none of
// them reaches the gateways.
TEST_F(PortalPagesOAuth, EveryWayToAClientRefusesUnsafeRedirectAddresses) {
  Start(/*approval=*/false);
  // The stub would accept a creation, so a refusal has to come from the portal's own check and not
  // from a gateway that said no.
  gateway_.On("POST", "/orv/oauth/clients/create",
              {.body = R"({"client_id":"c1","secret":"s1","redirect_uri":"x"})"});
  // Approving goes through the dashboard's API and needs an administrator of the same
  // organisation. The answer's Message is the key sent as Authorization below, so an empty one
  // stops the test before the loop.
  auto user = site_->server().Call(
      "POST", "/admin/users/",
      R"({"first_name":"A","last_name":"B","email_address":"admin@example.com","org_id":")" +
          site_->org() + R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})",
      {{"admin-auth", test_support::kPortalAdminSecret}});
  const std::string key =
      record::ParseJson(user.body).value_or(record::Json()).value("Message", "");
  ASSERT_FALSE(key.empty()) << user.body;

  const std::string unsafe[] = {"javascript:alert(1)", "data:text/html,<script>1</script>",
                                "file:///etc/passwd", "https://a.test/cb\r\nSet-Cookie: x=1",
                                "https://a.test/cb;JavaScript:alert(1)"};
  for (const auto& address : unsafe) {
    auto form = Create({{"appDescription", "My app"}, {"redirectURLs[]", address}});
    EXPECT_TRUE(Has(form.body, "Invalid redirect_uri")) << address << "\n" << form.body;

    // The request is inserted directly, past the form and its check, as if it had been stored
    // earlier. The approval is then the only step left that can refuse the address.
    auto request = dashboard::portalkeys::KeyRequest::New();
    request.OrgId = site_->org();
    request.ByUser = Developer().Id.Hex();
    request.Version = "v2";
    request.ForPlan = policy_;
    request.ApplyPolicies = {policy_};
    request.OauthInfo = dashboard::portal::KeyRequestOauthInfo{.RedirectURI = address};
    auto id = PortalDBHandler{}.Insert(request);
    ASSERT_TRUE(id);
    auto approved = site_->server().Call("PUT", "/api/portal/requests/approve/" + *id, "",
                                         {{"Authorization", key}});
    EXPECT_EQ(approved.status, 400) << address << "\n" << approved.body;
    EXPECT_TRUE(Has(approved.body, "Invalid redirect_uri")) << approved.body;
  }
  // Checked after the loop, over all the calls both ways caused, so one creation for a single
  // address is enough to fail.
  for (const auto& r : gateway_.Requests()) {
    EXPECT_NE(r.Path(), "/orv/oauth/clients/create") << r.body;
  }
  EXPECT_TRUE(Developer().OauthClients.empty());
}

TEST_F(PortalPagesOAuth, RevocationsCheckOwnershipAndSecretAndAnnounceThemselves) {
  Start(/*approval=*/false);
  // The emitter keeps its listeners for the life of the process: they hold their own record
  // of what they saw rather than the test's locals.
  struct Seen {
    std::mutex mu;
    std::vector<RevokeTokenArgs> one;
    std::vector<RevokeAllTokenArgs> all;
  };
  auto seen = std::make_shared<Seen>();
  auto& emitter = dashboard::services::Emitter();
  // Two listeners are added to the shared emitter below, so its limit is raised by two from
  // whatever it is now.
  emitter.SetMaxListeners(emitter.MaxListeners() + 2);
  emitter.OnTyped<RevokeTokenArgs>(std::string(dashboard::gatewaylink::kRevokeTokenEvent),
                                   [seen](const RevokeTokenArgs& a) {
                                     // The lock guards the record because a listener may be called
                                     // on a different thread from the one that reads it at the end
                                     // of the test.
                                     std::lock_guard lock(seen->mu);
                                     seen->one.push_back(a);
                                   });
  emitter.OnTyped<RevokeAllTokenArgs>(std::string(dashboard::gatewaylink::kRevokeAllTokensEvent),
                                      [seen](const RevokeAllTokenArgs& a) {
                                        std::lock_guard lock(seen->mu);
                                        seen->all.push_back(a);
                                      });
  auto dev = Developer();
  // The client is put straight into the developer's record, which is what makes it the developer's
  // own. "theirs" gets no such entry and differs from "mine" in nothing else.
  dev.OauthClients[policy_].push_back({.ClientID = "mine", .ClientSecret = "s-mine"});
  ASSERT_TRUE(PortalDBHandler{}.Update(dev));
  // The gateway knows both clients equally well, with secrets "s-mine" and "s-theirs". The 403 for
  // "theirs" can therefore come only from the ownership check and not from an unknown client.
  for (const std::string id : {"mine", "theirs"}) {
    gateway_.On("GET", "/orv/oauth/clients/apis/" + id, {.body = R"(["oauthapi"])"});
    gateway_.On("GET", "/orv/oauth/clients/oauthapi/" + id,
                {.body = R"({"client_id":")" + id + R"(","secret":"s-)" + id + R"("})"});
    // The token listed here is what the announcement of a full revocation has to carry, as the
    // caller sends only the client's secret and no tokens.
    gateway_.On("GET", "/orv/oauth/clients/oauthapi/" + id + "/tokens",
                {.body = R"([{"code":"t1","expires":5}])"});
  }
  gateway_.On("POST", "/orv/oauth/revoke", {.body = "{}"});
  gateway_.On("POST", "/orv/oauth/revoke_all", {.body = "{}"});

  struct Case {
    std::string path, body;
    int status;
    std::string message;
  };
  // The order of the checks is fixed by these cases: first the body must parse, then the client
  // must be the developer's, then the secret must match. A client the gateway has no APIs for,
  // "nowhere", still answers 200 but must not be announced. Only the last two cases leave an event
  // each.
  const Case cases[] = {
      {"mine/revoke", "not json", 500, "Failed to unmarshal request body"},
      {"mine/revoke_all", "[", 500, "Failed to unmarshal request body"},
      {"theirs/revoke", R"({"token":"t1"})", 403, "You don't have access to this"},
      // Somebody else's client is refused before its secret is looked at.
      {"theirs/revoke_all", R"({"client_secret":"wrong"})", 403, "You don't have access to this"},
      {"mine/revoke_all", R"({"client_secret":"wrong"})", 400, "Client secret is not correct"},
      {"nowhere/revoke", R"({"token":"t1"})", 200, "token revoked successfully"},
      {"mine/revoke", R"({"token":"t1","token_type_hint":"access_token"})", 200,
       "token revoked successfully"},
      {"mine/revoke_all", R"({"client_secret":"s-mine"})", 200, "tokens revoked successfully"},
  };
  for (const auto& c : cases) {
    auto r = Json("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << "\n" << r.body;
    auto json = record::ParseJson(r.body).value_or(record::Json());
    EXPECT_EQ(json.value("Message", ""), c.message) << c.path;
  }
  // The emission comes after all the revocations and before the lock is taken. A listener needs
  // the same mutex to write its record, so holding it across the emission could block both.
  dashboard::services::Emitter().Emit("portal-oauth-test-barrier");
  std::lock_guard lock(seen->mu);
  // Exactly one event proves that neither the refused calls nor "nowhere" announced anything. The
  // API in it was not sent by the caller; it comes from the gateway's list of the client's APIs.
  ASSERT_EQ(seen->one.size(), 1u);
  EXPECT_EQ(seen->one[0].token, "t1");
  EXPECT_EQ(seen->one[0].apiID, "oauthapi");
  EXPECT_EQ(seen->one[0].clientId, "mine");
  EXPECT_EQ(seen->one[0].devID, dev.Id.Hex());
  ASSERT_EQ(seen->all.size(), 1u);
  EXPECT_EQ(seen->all[0].clientSecret, "s-mine");
  // The wrong secret and the unreadable body were also sent to revoke_all, so a single event with
  // the right secret shows that they were stopped before the announcement.
  ASSERT_EQ(seen->all[0].tokens.size(), 1u);
  EXPECT_EQ(seen->all[0].tokens[0].Token, "t1");
}

}  // namespace
}  // namespace orv
