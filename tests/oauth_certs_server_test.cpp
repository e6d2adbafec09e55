// OAuth clients, their tokens, the authorize proxy, certificates and organisation keys through
// the running dashboard, with a stub gateway standing in for the gateways' control API.
#include <gtest/gtest.h>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/organisation.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/http/message/message.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/dashboard/link_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::gatewaylink::testing::ChannelRecorder;
using record::Json;
using test_support::CannedResponse;
using test_support::DashboardFixture;
using test_support::HttpStub;

// Runs a dashboard server and checks both ends of a call: the answer its client gets and the
// request that reached the stub gateway. The fixture creates two organisations and an
// administrator over HTTP, while APIs, policies and developers are stored directly through the
// dashboard's own classes. A test then programs stub routes with On, calls the dashboard through
// Api or the admin secret, and reads the recorded traffic back with GatewayRequests. Recorded
// requests add up over a test, so refusals are proved by a count that stays where an earlier step
// left it. That makes the order of steps inside a test matter.
constexpr const char* kAdminSecret = "oauth-certs-admin-secret";
// The proxy test expects this value in the X-Orv-Authorization header of the request that reaches
// the gateway.
constexpr const char* kGatewaySecret = "gateway-control-secret";

// A body that does not parse becomes a default Json rather than an error, which is why many
// expectations also print the raw body. Recorded gateway requests are read with it too, by
// wrapping their body in a reply that has no other field set.
Json Body(const test_support::HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : Json();
}

// A request the server must refuse, with the status and message it answers.
struct Refusal {
  // Shown through SCOPED_TRACE, so a failing row can be told from its neighbours.
  const char* name;
  std::string method;
  std::string target;
  std::string body;
  int status;
  // Compared for equality with the "Message" field, so spacing and spelling must match the
  // server's text exactly.
  std::string message;
};

// N is deduced from the table, so rows can be added without keeping a count. The caller passes in
// how a request is made, which lets one loop serve both the user's key and the admin secret.
// EXPECT rather than ASSERT lets the remaining rows run after a failure.
template <std::size_t N, typename Call>
void ExpectRefusals(const Refusal (&refusals)[N], Call call) {
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    test_support::HttpReply answer = call(r);
    EXPECT_EQ(answer.status, r.status) << answer.body;
    EXPECT_EQ(Body(answer)["Message"], r.message) << answer.body;
  }
}

// The dashboard pointed at a stub gateway, one organisation with an administrator's access
// key, and helpers to store what the tests need.
class OAuthCertsServer : public ::testing::Test {
 protected:
  // The lambda reads gateway_.port(), so the stub must exist before the server is configured. Its
  // default reply of 404 answers every path a test has not programmed, and several tests use that
  // as the gateway's "not found".
  OAuthCertsServer()
      : gateway_({.status = 404, .body = R"({"status":"error","message":"not found"})"}),
        server_({.edit = [this](config::Config& c) {
          c.AdminSecret = kAdminSecret;
          c.OrvApi.Host = "http://127.0.0.1";
          c.OrvApi.Port = std::to_string(gateway_.port());
          c.OrvApi.Secret = kGatewaySecret;
          // The create test relies on this separator: two addresses on separate lines must reach
          // the gateway joined by ";".
          c.OauthRedirectUriSeparator = ";";
        }}) {
    // These are HTTP calls and need server_ to be up, so they run in the body. The administrator
    // comes last because the request carries the organisation's id.
    org_ = NewOrg("Acme");
    other_org_ = NewOrg("Other");
    key_ = NewAdmin(org_, "ann@acme.test");
  }

  std::string NewOrg(const std::string& name) {
    // The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
    auto made = server_.Call("POST", "/admin/organisations/", R"({"owner_name":")" + name + "\"}",
                             {{"admin-auth", kAdminSecret}});
    // The new id is returned in "Meta" and must be 24 characters long. The check is an EXPECT
    // because ASSERT returns without a value and cannot be used in a function that returns one.
    std::string id = Body(made).value("Meta", "");
    EXPECT_EQ(id.size(), 24u) << made.body;
    return id;
  }

  // Returns the "Message" of the reply, which serves as the user's access key: Api sends it as the
  // Authorization header.
  std::string NewAdmin(const std::string& org, const std::string& email) {
    auto made = server_.Call("POST", "/admin/users/",
                             R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                 R"(","org_id":")" + org +
                                 R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})",
                             {{"admin-auth", kAdminSecret}});
    EXPECT_EQ(made.status, 200) << made.body;
    return Body(made).value("Message", "");
  }

  // A stored API of the organisation; its public api id.
  std::string NewApi(const std::string& org, const std::string& name,
                     const std::function<void(gatewaylib::apidef::APIDefinition&)>& edit = {}) {
    dashboard::apis::ApiDefinition api;
    api.APIDefinition.Name = name;
    api.APIDefinition.OrgID = org;
    api.APIDefinition.Active = true;
    // Runs after the defaults and before the API is stored, so a test can override any of them and
    // the change is saved in the same write.
    if (edit) edit(api.APIDefinition);
    auto added = api.Add(true);
    EXPECT_TRUE(added) << added.error().message;
    // Read after Add, since nothing here sets the id beforehand.
    return api.APIDefinition.APIID;
  }

  // A stored policy of the organisation granting the APIs; its id.
  std::string NewPolicy(const std::string& org, const std::vector<std::string>& api_ids) {
    dashboard::keys::Policy policy;
    // The counter gives each policy of a test its own name.
    policy.Name = "policy " + std::to_string(++policies_);
    policy.OrgID = org;
    policy.Active = true;
    for (const auto& id : api_ids) policy.AccessRights[id] = {.APIID = id};
    auto added = dashboard::portal::PortalDBHandler{}.Insert(policy);
    EXPECT_TRUE(added);
    // A failed insert has already been reported by the EXPECT above; the caller then goes on with
    // an empty id.
    return added.value_or("");
  }

  // The headers are taken by value, so adding the key leaves the caller's list as it was. A test
  // that passes its own headers still calls as the administrator of org_.
  test_support::HttpReply Api(std::string_view method, const std::string& target,
                              std::string_view body = {}, test_support::Headers headers = {}) {
    headers.emplace_back("Authorization", key_);
    return server_.Call(method, target, body, headers);
  }

  // Returns copies of the matching requests since the start of the test, so a size of 1 after
  // several calls means that the later ones never reached this path.
  std::vector<test_support::RecordedRequest> GatewayRequests(std::string_view method,
                                                             std::string_view path) {
    std::vector<test_support::RecordedRequest> found;
    for (auto& r : gateway_.Requests()) {
      // The path is compared without its query: a request for /orv/certs/?org_id=... is found
      // under /orv/certs/, and tests check Query() separately.
      if (r.method == method && r.Path() == path) found.push_back(r);
    }
    return found;
  }

  // Must stay declared before server_. Members are built in declaration order and destroyed in
  // reverse, so the stub has its port before the server needs it and outlives the server at the
  // end.
  HttpStub gateway_;
  DashboardFixture server_;
  std::string org_;
  std::string other_org_;
  std::string key_;
  int policies_ = 0;
};

// Builds a client as the gateway would return it. With a null meta the "meta_data" field is left
// out altogether, which stands for a client not tied to a developer.
std::string ClientJson(const std::string& id, const std::string& policy,
                       const std::string& secret = "secret-1", Json meta = nullptr) {
  Json client = {{"client_id", id},
                 {"secret", secret},
                 {"redirect_uri", "http://app.test/cb"},
                 {"policy_id", policy},
                 {"description", "app"}};
  if (!meta.is_null()) client["meta_data"] = meta;
  return record::DumpJson(client);
}

TEST_F(OAuthCertsServer, OAuthClientsAreGuardedByTheirApiAndPolicy) {
  const std::string api_id = NewApi(org_, "Orders");
  const std::string other_api = NewApi(org_, "Stock");
  const std::string foreign_api = NewApi(other_org_, "Theirs");
  // Three policies separate the cases: one grants the API under test, one grants a different API
  // of the same organisation, and one belongs to the other organisation.
  const std::string own_policy = NewPolicy(org_, {api_id});
  const std::string stock_policy = NewPolicy(org_, {other_api});
  const std::string foreign_policy = NewPolicy(other_org_, {foreign_api});

  dashboard::portal::PortalDeveloper dev = dashboard::portal::PortalDeveloper::New();
  dev.OrgId = org_;
  dev.Email = "dev@acme.test";
  // The secret "old" and use case "x" are chosen to differ from what the update should leave
  // behind, so a record that was not rewritten shows up.
  dev.OauthClients[own_policy] = {{.ClientID = "c-own", .ClientSecret = "old", .UseCase = "x"}};
  const std::string dev_id = dashboard::portal::PortalDBHandler{}.Insert(dev).value_or("");
  ASSERT_EQ(dev_id.size(), 24u);

  const std::string clients = "/orv/oauth/clients/" + api_id;
  gateway_.On("POST", "/orv/oauth/clients/create", {.body = ClientJson("c-new", "")});
  // Five clients cover the filter: no policy, an own policy, a foreign one, text that is no id,
  // and a well-formed id that the test never stored.
  gateway_.On("GET", clients,
              {.body = "[" + ClientJson("c-none", "") + "," + ClientJson("c-own", own_policy) +
                       "," + ClientJson("c-foreign", foreign_policy) + "," +
                       ClientJson("c-bad", "not-an-object-id") + "," +
                       ClientJson("c-deleted", "5e9d9544a1dcd60001d0ed99") + "]"});
  gateway_.On("GET", clients + "/c-foreign", {.body = ClientJson("c-foreign", foreign_policy)});
  // This metadata ties c-own to the stored developer, whose record is then expected to follow the
  // update and the deletion.
  Json dev_meta = {{"orv_developer_id", dev_id}};
  // The read answers with secret "s1" and the update with "s2", so the value seen later tells
  // which gateway reply was used.
  gateway_.On("GET", clients + "/c-own", {.body = ClientJson("c-own", own_policy, "s1", dev_meta)});
  gateway_.On("PUT", clients + "/c-own", {.body = ClientJson("c-own", own_policy, "s2", dev_meta)});
  gateway_.On("DELETE", clients + "/c-own", {.body = "{}"});

  // Create: redirect addresses joined by the separator, always for the path's API.
  auto created = Api("POST", "/api/apis/oauth/" + api_id,
                     R"({"redirect_uri":"http://a.test\nhttp://b.test","api_id":")" + other_api +
                         R"(","description":"d"})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(Body(created)["client_id"], "c-new");
  auto sent = GatewayRequests("POST", "/orv/oauth/clients/create");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Body({.body = sent[0].body})["redirect_uri"], "http://a.test;http://b.test");
  // The request body named other_api, but the API in the path has to win.
  EXPECT_EQ(Body({.body = sent[0].body})["api_id"], api_id);

  const Refusal refusals[] = {
      {"policy of another API", "POST", "/api/apis/oauth/" + api_id,
       R"({"redirect_uri":"http://a.test","policy_id":")" + stock_policy + "\"}", 400,
       "Policy cannot be used to create a client for an API it doesn't have access to"},
      {"policy of another organisation", "POST", "/api/apis/oauth/" + api_id,
       R"({"redirect_uri":"http://a.test","policy_id":")" + foreign_policy + "\"}", 500,
       "Could not retrieve policy details"},
      {"not JSON", "POST", "/api/apis/oauth/" + api_id, "redirect_uri=x", 400,
       "OAuth App object validation failed, most likely malformed input"},
      {"schema", "POST", "/api/apis/oauth/" + api_id, R"({"description":"no address"})", 400,
       "OAuth App  object validation failed."},
      {"API of another organisation", "GET", "/api/apis/oauth/" + foreign_api + "/c-own", "", 400,
       "API Reference not found"},
      {"foreign policy", "GET", "/api/apis/oauth/" + api_id + "/c-foreign", "", 403,
       "You don't have access to this"},
      {"unknown client", "GET", "/api/apis/oauth/" + api_id + "/c-none", "", 404,
       "Could not retrieve app detail"},
      {"portal path without API", "DELETE", "/api/portal/developers/oauth/c-own", "", 400,
       "API Reference not found"},
      {"script address", "POST", "/api/apis/oauth/" + api_id,
       R"j({"redirect_uri":"http://a.test\njavascript:alert(1)"})j", 400,
       "Invalid redirect_uri: each address must use http, https or the private-use scheme of a "
       "native application"},
      {"file address", "PUT", "/api/apis/oauth/" + api_id + "/c-own",
       R"({"redirect_uri":"file:///etc/passwd"})", 400,
       "Invalid redirect_uri: each address must use http, https or the private-use scheme of a "
       "native application"},
      {"CR in an address", "PUT", "/api/apis/oauth/" + api_id + "/c-own",
       R"({"redirect_uri":"http://a.test/\r\nSet-Cookie: x=1"})", 400,
       "Invalid redirect_uri: an address may not hold control characters"},
  };
  // Runs before the valid update below, because the next two checks need the gateway to have seen
  // one create and no PUT for c-own.
  ExpectRefusals(refusals, [&](const Refusal& r) { return Api(r.method, r.target, r.body); });
  EXPECT_EQ(GatewayRequests("POST", "/orv/oauth/clients/create").size(), 1u);
  EXPECT_TRUE(GatewayRequests("PUT", clients + "/c-own").empty());

  // The list leaves out clients whose policy is foreign, deleted or no policy id at all.
  auto listed = Api("GET", "/api/apis/oauth/" + api_id);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(Body(listed)["pages"], 0);
  std::vector<std::string> ids;
  // Copied into a named value because a range-for over an element of the temporary Body(listed)
  // would leave the loop with a dangling reference.
  const Json apps = Body(listed)["apps"];
  for (const auto& app : apps) ids.push_back(app["client_id"]);
  // A client with an empty policy stays in the list, unlike one whose policy cannot be used, and
  // the gateway's order is kept.
  EXPECT_EQ(ids, (std::vector<std::string>{"c-none", "c-own"})) << listed.body;

  // Update: sent unchanged, and the developer's record follows.
  auto updated = Api("PUT", "/api/apis/oauth/" + api_id + "/c-own",
                     R"({"redirect_uri":"http://x.test\nhttp://y.test"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Body(updated)["secret"], "s2");
  auto put = GatewayRequests("PUT", clients + "/c-own");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(Body({.body = put[0].body})["redirect_uri"], "http://x.test\nhttp://y.test");
  dashboard::portal::PortalDeveloper stored = dashboard::portal::PortalDeveloper::New();
  ASSERT_TRUE(stored.GetById(dev_id));
  ASSERT_EQ(stored.OauthClients[own_policy].size(), 1u);
  EXPECT_EQ(stored.OauthClients[own_policy][0].ClientSecret, "s2");
  // The earlier use case "x" is gone as well as the old secret, so the entry is replaced as a
  // whole rather than patched.
  EXPECT_EQ(stored.OauthClients[own_policy][0].UseCase, "");

  auto deleted = Api("DELETE", "/api/apis/oauth/" + api_id + "/c-own");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(Body(deleted)["Message"], "OAuth Client deleted succesfully");
  ASSERT_TRUE(stored.GetById(dev_id));
  // With its last client removed, the policy's key must disappear from the map, not stay behind
  // with an empty list.
  EXPECT_FALSE(stored.OauthClients.contains(own_policy));
}

TEST_F(OAuthCertsServer, TokensAndRevocationsReachTheKeySpaceChannel) {
  dashboard::users::OrganisationDocument org;
  ASSERT_TRUE(org.GetById(org_));
  // Redis delivery of key events is switched on and saved before any token is revoked, as the test
  // later expects those events on the channel.
  org.Events["key_event"] = {.Redis = true};
  ASSERT_TRUE(org.Update());
  // Subscribed before the calls, since Redis does not replay published messages to late
  // subscribers.
  ChannelRecorder keyspace(server_.redis(), "orv.cluster.keyspace.ops");

  // Just the first API uses OAuth, although the gateway names both as holding client c1. That
  // difference is what the token listing is tested on.
  const std::string api1 = NewApi(org_, "One", [](auto& d) { d.UseOauth2 = true; });
  const std::string api2 = NewApi(org_, "Two");
  gateway_.On("GET", "/orv/oauth/clients/apis/c1", {.body = "[\"" + api1 + "\",\"" + api2 + "\"]"});
  gateway_.On("GET", "/orv/oauth/clients/apis/c-none", {.body = "[]"});
  // The gateway ties c-lost to an API, yet no route for the client itself exists, so looking it up
  // there meets the stub's 404.
  gateway_.On("GET", "/orv/oauth/clients/apis/c-lost", {.body = "[\"" + api1 + "\"]"});
  for (const auto& api : {api1, api2}) {
    gateway_.On("GET", "/orv/oauth/clients/" + api + "/c1", {.body = ClientJson("c1", "", "s1")});
    // The API id is part of the token's code, so a reply shows which API its tokens came from.
    gateway_.On("GET", "/orv/oauth/clients/" + api + "/c1/tokens",
                {.body = R"([{"code":"tok-)" + api + R"(","expires":1700000000}])"});
  }
  gateway_.On("POST", "/orv/oauth/revoke", {.body = "{}"});
  gateway_.On("POST", "/orv/oauth/revoke_all", {.body = "{}"});

  auto one = Api("GET", "/api/apis/oauth/" + api1 + "/c1/tokens");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(Body(one),
            record::ParseJsonOrThrow(R"([{"code":"tok-)" + api1 + R"(","expires":1700000000}])"));
  // Every API: only those using OAuth.
  auto all = Api("GET", "/api/apis/oauth/c1/tokens");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(Body(all), Body(one));

  auto revoked = Api("POST", "/api/apis/oauth/c1/revoke",
                     R"({"token":"tok-1","token_type_hint":"access_token"})");
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(Body(revoked)["Message"], "token revoked successfully");
  // Two revocations reach the gateway, matching the two APIs listed for c1. Unlike the token
  // listing, the second API is not left out for lacking OAuth.
  EXPECT_EQ(GatewayRequests("POST", "/orv/oauth/revoke").size(), 2u);
  auto events = keyspace.Settled();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_NE(event.find("revoke_token_event"), std::string::npos) << event;
  }

  auto wrong = Api("POST", "/api/apis/oauth/c1/revoke_all", R"({"client_secret":"nope"})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(Body(wrong)["Message"], "Client secret is not correct");
  // Checked before the call with the right secret, "s1" from the client route, because that call
  // adds entries to the same path.
  EXPECT_TRUE(GatewayRequests("POST", "/orv/oauth/revoke_all").empty());
  auto all_revoked = Api("POST", "/api/apis/oauth/c1/revoke_all", R"({"client_secret":"s1"})");
  ASSERT_EQ(all_revoked.status, 200) << all_revoked.body;
  EXPECT_EQ(Body(all_revoked)["Message"], "tokens revoked successfully");
  EXPECT_EQ(GatewayRequests("POST", "/orv/oauth/revoke_all").size(), 2u);
  int revoke_all_events = 0;
  for (const auto& event : keyspace.Settled()) {
    // Counting by event name keeps messages from the earlier single revocation out of the total.
    if (event.find("revoke_all_tokens_event") != std::string::npos) ++revoke_all_events;
  }
  EXPECT_EQ(revoke_all_events, 2);

  // Two different causes must give the same answer: c-none has an empty list of APIs, while c-lost
  // has an API that does not know the client.
  for (const char* client : {"c-none", "c-lost"}) {
    SCOPED_TRACE(client);
    auto missing =
        Api("POST", std::string("/api/apis/oauth/") + client + "/revoke", R"({"token":"t"})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(Body(missing)["Message"], "oauth client not found");
  }
}

TEST_F(OAuthCertsServer, AuthorizeProxyForwardsWithOnlyTheGatewaySecret) {
  const std::string api_id = NewApi(org_, "Orders");
  const std::string unlisted = NewApi(org_, "Unlisted");
  dashboard::users::OrganisationDocument org;
  ASSERT_TRUE(org.GetById(org_));
  // The first API is entered in the organisation's register and the second is merely stored, which
  // the "API outside the register" row depends on.
  ASSERT_TRUE(org.RegisterApi({.ApiHumanName = "Orders", .APIID = api_id}));
  const std::string target = "/" + api_id + "/orv/oauth/authorize-client/";
  // Status 201 and a plain text type are unusual enough to show that the gateway's status, type
  // and body are passed through rather than rebuilt.
  gateway_.On("POST", target, {.status = 201, .content_type = "text/plain", .body = "code=xyz"});

  // Builds a minimal session, {"org_id":..., "access_rights":{api:{"api_id":api}}}, and escapes it
  // so that its quotes and braces survive as one form value.
  auto rules = [&](const std::string& org_id, const std::string& api) {
    return percent::QueryEscape(
        record::DumpJson(Json{{"org_id", org_id}, {"access_rights", {{api, {{"api_id", api}}}}}}));
  };
  const std::string form =
      "response_type=code&client_id=c1&redirect_uri=http%3A%2F%2Fapp&key_rules=" +
      rules(org_, api_id);
  // The call carries a cookie, a made-up gateway secret and, added by Api, the user's key. None of
  // these may reach the gateway.
  auto answer = Api("POST", "/api/apis/oauth/" + api_id + "/authorize-client/?state=s1", form,
                    {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Cookie", "session=abc"},
                     {"X-Orv-Authorization", "forged"}});
  EXPECT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(answer.body, "code=xyz");
  EXPECT_EQ(answer.Header("Content-Type"), "text/plain");
  auto forwarded = GatewayRequests("POST", target);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].body, form);
  EXPECT_EQ(forwarded[0].Query(), "state=s1");
  int secrets = 0;
  for (const auto& [name, value] : forwarded[0].headers) {
    // Compared without regard to case, as HTTP header names are. If the caller's value travelled
    // beside the real one, the count would be 2 and the value check would fail too.
    if (platform::http::EqualsIgnoreCase(name, "X-Orv-Authorization")) {
      ++secrets;
      EXPECT_EQ(value, kGatewaySecret);
    }
  }
  EXPECT_EQ(secrets, 1);
  EXPECT_FALSE(forwarded[0].HasHeader("Authorization"));
  EXPECT_FALSE(forwarded[0].HasHeader("Cookie"));

  // Hides the file-level Refusal inside this test: the target is the same in each row and the form
  // varies, and the requests need a form content type.
  struct Refusal {
    const char* name;
    std::string form;
    int status;
    std::string message;
  };
  // The last row decodes to [1], which is valid JSON but not an object, and is answered with 500,
  // while missing or disallowed rules give 400.
  const Refusal refusals[] = {
      {"no key rules", "response_type=code", 400, "Invalid key rules"},
      {"rules of another organisation", "key_rules=" + rules(other_org_, api_id), 400,
       "Invalid key rules"},
      {"API outside the register", "key_rules=" + rules(org_, unlisted), 400, "Invalid key rules"},
      {"rules that are no session", "key_rules=%5B1%5D", 500, "Failed to parse key rules"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto refused = Api("POST", "/api/apis/oauth/" + api_id + "/authorize-client/", r.form,
                       {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(refused.status, r.status) << refused.body;
    EXPECT_EQ(Body(refused)["Message"], r.message);
  }
  EXPECT_EQ(GatewayRequests("POST", target).size(), 1u);
}

// Encodes the parts with the fixed boundary XB, so callers must name the same boundary in
// Content-Type. The head supplies the rest of the disposition line, such as name="cert";
// filename="a.pem", and the content is inserted as it stands.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [head, content] : parts) {
    body += "--XB\r\nContent-Disposition: form-data; " + head + "\r\n\r\n" + content + "\r\n";
  }
  return body + "--XB--\r\n";
}

TEST_F(OAuthCertsServer, CertificatesAreRelayedForTheCallersOrganisationOnly) {
  const std::string hash(64, 'a');
  // A certificate id is the organisation's 24 characters followed by 64 more, 88 in total, so
  // ownership can be read from the id itself.
  const std::string own = org_ + hash;
  const std::string own2 = org_ + std::string(64, 'b');
  gateway_.On("GET", "/orv/certs/", {.body = record::DumpJson(Json{{"certs", {own, own2}}})});
  // The details are asked for in one request with the ids joined by a comma. The null in the reply
  // stands for a certificate without details and must keep its position.
  gateway_.On("GET", "/orv/certs/" + own + "," + own2,
              {.body = R"([{"id":")" + own + R"(","fingerprint":"f1"},null])"});
  gateway_.On("GET", "/orv/certs/" + own,
              {.body = R"({"id":")" + own + R"(","has_private":true})"});
  gateway_.On("DELETE", "/orv/certs/" + own, {.body = R"({"id":")" + own + R"(","status":"ok"})"});
  gateway_.On("POST", "/orv/certs/", {.body = R"({"id":"new-id","message":"OK"})"});

  auto list = Api("GET", "/api/certs");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(Body(list), (Json{{"certs", {own, own2}}, {"pages", 1}}));
  // The organisation in the query is that of the calling user, who did not send one.
  EXPECT_EQ(GatewayRequests("GET", "/orv/certs/")[0].Query(), "org_id=" + org_);
  auto details = Api("GET", "/api/certs/details");
  ASSERT_EQ(details.status, 200) << details.body;
  EXPECT_EQ(Body(details)["certificates"][0]["fingerprint"], "f1");
  EXPECT_TRUE(Body(details)["certificates"][1].is_null());
  EXPECT_EQ(Body(details)["pages"], 1);

  auto one = Api("GET", "/api/certs/" + own);
  ASSERT_EQ(one.status, 200) << one.body;
  // Compared as text, not as parsed JSON: the gateway's body is to be handed on unchanged.
  EXPECT_EQ(one.body, R"({"id":")" + own + R"(","has_private":true})");
  auto gone = Api("DELETE", "/api/certs/" + own);
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(Body(gone)["status"], "ok");

  // Three ways to miss the form: another organisation's prefix, an id of 87 characters whose
  // prefix is shifted by one, and capital letters in the last 64. Reading and deleting must both
  // refuse them.
  for (const std::string& id : {other_org_ + hash, own.substr(1), org_ + std::string(64, 'A')}) {
    SCOPED_TRACE(id);
    for (const char* method : {"GET", "DELETE"}) {
      auto refused = Api(method, "/api/certs/" + id);
      EXPECT_EQ(refused.status, 400);
      EXPECT_EQ(Body(refused)["Message"], "Attempted access to non-owned certificate");
    }
  }

  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const std::string file_head = R"(name="cert"; filename="a.pem")";
  auto uploaded = Api("POST", "/api/certs", Multipart({{file_head, pem}}),
                      {{"Content-Type", "multipart/form-data; boundary=XB"}});
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;
  EXPECT_EQ(Body(uploaded)["id"], "new-id");
  auto posted = GatewayRequests("POST", "/orv/certs/");
  ASSERT_EQ(posted.size(), 1u);
  // The gateway receives the bare file content, with the multipart framing taken off.
  EXPECT_EQ(posted[0].body, pem);
  EXPECT_EQ(posted[0].Query(), "org_id=" + org_);

  struct BadUpload {
    const char* name;
    std::string body;
    std::string content_type;
  };
  // An upload must be multipart with a single file and nothing else. Even a valid certificate is
  // refused when a text field or a second file comes with it.
  const BadUpload bad[] = {
      {"raw body", pem, "application/x-pem-file"},
      {"extra text field", Multipart({{file_head, pem}, {R"(name="note")", "x"}}),
       "multipart/form-data; boundary=XB"},
      {"two files", Multipart({{file_head, pem}, {R"(name="more"; filename="b.pem")", pem}}),
       "multipart/form-data; boundary=XB"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    auto refused = Api("POST", "/api/certs", b.body, {{"Content-Type", b.content_type}});
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(Body(refused)["Message"], "Failed to read response body, body empty");
  }
  // Still the one valid upload, so no refused body was forwarded.
  EXPECT_EQ(GatewayRequests("POST", "/orv/certs/").size(), 1u);
}

TEST_F(OAuthCertsServer, CertificateDependenciesAreListedAndRemovedInOneWrite) {
  const std::string cert = org_ + std::string(64, 'c');
  const std::string keep = org_ + std::string(64, 'd');
  // Uses the certificate three times, once for clients and twice upstream, next to another one
  // that must survive the removal.
  const std::string both = NewApi(org_, "Both", [&](auto& d) {
    d.ClientCertificates = {cert, keep};
    d.UpstreamCertificates = {{"a.example", cert}, {"b.example", cert}, {"c.example", keep}};
  });
  // Holds the certificate in a third list, which the dependency listing does not report but the
  // removal still clears.
  const std::string own_only = NewApi(org_, "Own", [&](auto& d) { d.Certificates = {cert}; });
  const std::string untouched =
      NewApi(org_, "Untouched", [&](auto& d) { d.ClientCertificates = {keep}; });
  // Another organisation's API with the same certificate, which must not show up in the listing.
  NewApi(other_org_, "Foreign", [&](auto& d) { d.ClientCertificates = {cert}; });
  // The key is the organisation id followed by the certificate id. As the latter already starts
  // with the organisation id, that prefix appears twice.
  gateway_.On("DELETE", "/orv/keys/" + org_ + cert, {.body = "{}"});
  // Opened after the APIs are stored, which keeps anything published while storing them out of the
  // record.
  ChannelRecorder cluster(server_.redis(), "orv.cluster.notifications");

  auto deps = Api("GET", "/api/certs/dependencies/" + cert);
  ASSERT_EQ(deps.status, 200) << deps.body;
  // Upstream entries count uses, not APIs: two hosts share the certificate, so the same API and
  // its name are listed twice.
  EXPECT_EQ(Body(deps), (Json{{"certID", cert},
                              {"key_cert", org_ + cert},
                              {"client_cert_apis", {both}},
                              {"upstream_cert_apis", {both, both}},
                              {"client_cert_api_names", {"Both"}},
                              {"upstream_cert_api_names", {"Both", "Both"}}}));
  auto none = Api("GET", "/api/certs/dependencies/" + std::string(88, 'e'));
  // With no match the list is null, not an empty array.
  EXPECT_TRUE(Body(none)["client_cert_apis"].is_null());

  auto removed = Api("DELETE", "/api/certs/dependencies/" + cert);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(Body(removed)["Message"], "Certificate dependencies deletion successfully attemped");
  EXPECT_EQ(GatewayRequests("DELETE", "/orv/keys/" + org_ + cert).size(), 1u);

  dashboard::apis::ApiDefinition stored;
  ASSERT_TRUE(stored.GetApiByAPIID(org_, both));
  EXPECT_EQ(stored.APIDefinition.ClientCertificates, (record::NullableList<std::string>{keep}));
  EXPECT_EQ(stored.APIDefinition.UpstreamCertificates.size(), 1u);
  EXPECT_EQ(stored.APIDefinition.UpstreamCertificates["c.example"], keep);
  ASSERT_TRUE(stored.GetApiByAPIID(org_, own_only));
  EXPECT_TRUE(stored.APIDefinition.Certificates.empty());

  std::vector<std::string> updated;
  for (const auto& message : cluster.Settled()) {
    auto m = record::ParseJson(message);
    // Messages with other commands, or that are not JSON, are passed over; the payload of
    // ApiUpdated is the API's id.
    if (m && (*m)["command"] == "ApiUpdated") updated.push_back((*m)["payload"]);
  }
  std::sort(updated.begin(), updated.end());
  auto want = std::vector<std::string>{both, own_only};
  std::sort(want.begin(), want.end());
  // Sorted on both sides because the order of the writes is not part of the check. The comparison
  // keeps duplicates, so the API with three uses must be announced once, which shows that they
  // were removed in a single write.
  EXPECT_EQ(updated, want);
  EXPECT_EQ(std::count(updated.begin(), updated.end(), untouched), 0);
}

// These calls use the admin secret instead of a user's key. The organisation's id doubles as the
// id of its key, as the routes and the "key_id" check show.
TEST_F(OAuthCertsServer, OrganisationKeysThroughTheAdminApi) {
  const test_support::Headers admin = {{"admin-auth", kAdminSecret}};
  const std::string session = R"({"org_id":")" + org_ + R"(","rate":10,"per":1,"quota_max":-1})";
  gateway_.On("POST", "/orv/org/keys/" + org_,
              {.body = R"({"key":")" + org_ + R"(","status":"ok","action":"added"})"});
  gateway_.On("GET", "/orv/org/keys/" + org_, {.body = session});
  gateway_.On("PUT", "/orv/org/keys/" + org_, {.body = "{}"});
  gateway_.On("DELETE", "/orv/org/keys/" + org_, {.body = "{}"});
  gateway_.On("GET", "/orv/org/keys/", {.body = R"({"keys":["o1","o2","o3"]})"});

  auto created = server_.Call("POST", "/admin/org/keys", session, admin);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(Body(created)["key_id"], org_);
  EXPECT_EQ(Body(created)["data"]["rate"], 10);
  auto read = server_.Call("GET", "/admin/org/keys/" + org_, {}, admin);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(Body(read)["data"]["org_id"], org_);

  auto updated = server_.Call("PUT", "/admin/org/keys/" + org_, session, admin);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Body(updated)["Message"], "Key updated");
  auto put = GatewayRequests("PUT", "/orv/org/keys/" + org_);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].Query(), "reset_quota=");  // always sent, empty when not asked

  auto deleted = server_.Call("DELETE", "/admin/org/keys/" + org_, {}, admin);
  EXPECT_EQ(Body(deleted)["Message"], "Key deleted successfully");
  auto page = server_.Call("GET", "/admin/org/keys?p=-1", {}, admin);
  // Page -1 asks for the whole list, and the reply repeats -1 as its page count.
  EXPECT_EQ(Body(page), (Json{{"data", {{"keys", {"o1", "o2", "o3"}}}}, {"pages", -1}}));

  // The last row has no stub route for the other organisation, so the gateway's 404 is turned into
  // the dashboard's own message. An empty org_id gets a 500 of its own, apart from the 400 for a
  // schema failure.
  const Refusal refusals[] = {
      {"empty organisation", "POST", "/admin/org/keys", R"({"org_id":""})", 500,
       "OrgId cannot be empty"},
      {"not JSON", "POST", "/admin/org/keys", "rate=1", 400,
       "Key object validation failed, most likely malformed input"},
      {"schema", "POST", "/admin/org/keys", R"({"rate":1})", 400, "Key object validation failed."},
      {"another organisation", "PUT", "/admin/org/keys/" + org_,
       R"({"org_id":")" + other_org_ + "\"}", 500, "Updating orgID of org key is not allowed"},
      {"unknown key", "GET", "/admin/org/keys/" + other_org_, "", 404,
       "Could not get Org key details"},
  };
  ExpectRefusals(refusals,
                 [&](const Refusal& r) { return server_.Call(r.method, r.target, r.body, admin); });
  // Both counts stay at the one valid call made earlier, so the refused creates and the attempt to
  // change the organisation stopped at the dashboard.
  EXPECT_EQ(GatewayRequests("POST", "/orv/org/keys/" + org_).size(), 1u);
  EXPECT_EQ(GatewayRequests("PUT", "/orv/org/keys/" + org_).size(), 1u);
}

}  // namespace
}  // namespace orv
