// Keys through the running dashboard: real sockets, a stub gateway on a free loopback port (what
// it received is checked, not only what it answered), the embedded store and a real Redis.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/api/portal_cleanup.hpp"
#include "dashboard/keys/key_data.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/users/organisation.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using record::Json;
using test_support::CannedResponse;
using test_support::HttpReply;
using test_support::HttpStub;

constexpr const char* kAdminSecret = "keys-admin-secret";
// Differs from kAdminSecret, so the header check in GatewayBody can tell which of the two secrets
// the dashboard sent to the gateway.
constexpr const char* kGatewaySecret = "keys-gateway-secret";

// Each test scripts the stub gateway with On, calls the dashboard through Api as a user of org_,
// then checks both the answer and the requests the stub recorded. SetUp builds two organisations,
// so a test can offer keys, policies or APIs of other_org_ and expect them to be refused or left
// out. Organisations and users are made through the admin API, while API definitions and policies
// go straight into the store.
class KeysServer : public ::testing::Test {
 protected:
  // A path that no test registers answers 404, which is how a key unknown to the gateway is
  // played. The edit callback reads gateway_.port(), so the stub has to be constructed before the
  // server.
  KeysServer()
      : gateway_(CannedResponse{.status = 404, .body = R"({"status":"error","message":"no"})"}),
        server_({.edit = [this](config::Config& c) {
          c.AdminSecret = kAdminSecret;
          c.OrvApi.Host = "http://127.0.0.1";
          c.OrvApi.Port = std::to_string(gateway_.port());
          c.OrvApi.Secret = kGatewaySecret;
        }}) {}

  void SetUp() override {
    // org_ owns a1 and a2 and other_org_ owns b1. The user is made last because its record needs
    // the id of an existing organisation.
    org_ = NewOrg("Acme", {"a1", "a2"});
    other_org_ = NewOrg("Other", {"b1"});
    token_ = NewUser(org_, "ann@acme.test");
  }
  // Deleting a key can leave portal work running after the answer was sent. It is waited for here,
  // while the server and the stub still exist, so that it doesn't run on into their destruction or
  // the next test.
  void TearDown() override { dashboard::keys::api::WaitForPortalCleanups(); }

  // The new organisation's id comes back in "Meta". The definitions are inserted with the short
  // ids given, such as "a1", so tests can write those ids literally in paths and access rights.
  // The name "API a1" matters too: the create test expects to find it in what the gateway
  // receives.
  std::string NewOrg(const std::string& name, const std::vector<std::string>& apis) {
    auto made = Admin("POST", "/admin/organisations/", R"({"owner_name":")" + name + "\"}");
    EXPECT_EQ(made.status, 200) << made.body;
    const std::string org = record::ParseJsonOrThrow(made.body).value("Meta", "");
    dashboard::users::OrganisationDocument doc;
    EXPECT_TRUE(doc.GetById(org));
    for (const auto& id : apis) {
      dashboard::apis::ApiDefinition api;
      api.APIDefinition.Name = "API " + id;
      api.APIDefinition.APIID = id;
      api.APIDefinition.OrgID = org;
      api.APIDefinition.UseStandardAuth = true;
      EXPECT_TRUE(api.InsertWithID());
      EXPECT_TRUE(doc.RegisterApi({.ApiHumanName = api.APIDefinition.Name, .APIID = id}));
    }
    return org;
  }
  // A user of the organisation; its access key.
  std::string NewUser(const std::string& org, const std::string& email) {
    auto made = Admin("POST", "/admin/users/",
                      R"({"first_name":"A","last_name":"B","email_address":")" + email +
                          R"(","org_id":")" + org + R"(","active":true})");
    EXPECT_EQ(made.status, 200) << made.body;
    return record::ParseJsonOrThrow(made.body).value("Message", "");
  }
  // Stores directly, without the dashboard's policy calls, and returns the new id, or "" if the
  // insert failed. The counter gives each policy of a test its own name.
  std::string StorePolicy(const std::string& org, dashboard::keys::PolicyPartitions partitions) {
    dashboard::keys::Policy p;
    p.Name = "policy " + std::to_string(++policies_);
    p.OrgID = org;
    p.Partitions = partitions;
    return dashboard::portal::PortalDBHandler{}.Insert(p).value_or("");
  }

  HttpReply Admin(const std::string& method, const std::string& path,
                  const std::string& body = "") {
    return server_.Call(method, path, body, {{"admin-auth", kAdminSecret}});
  }
  // body keeps the raw text for failure messages, because an answer that isn't JSON leaves json
  // null.
  struct Reply {
    int status;
    Json json;
    std::string body;
  };
  // Takes the path without "/api" and signs with token_, so the caller is a user of org_ in every
  // test, whatever the key asked for.
  Reply Api(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = server_.Call(method, "/api" + path, body, {{"Authorization", token_}});
    auto json = record::ParseJson(r.body);
    return {r.status, json ? *json : Json(), r.body};
  }
  // The requests the gateway got, as "METHOD target".
  std::vector<std::string> GatewaySaw() {
    std::vector<std::string> out;
    for (const auto& r : gateway_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Matches on the path without the query and returns the body of the first match. A test that
  // repeats a request has to call ClearRequests in between, or it reads the earlier body again.
  // Without a match the test is marked failed and null is returned, so the caller still runs on.
  Json GatewayBody(const std::string& method, const std::string& path) {
    for (const auto& r : gateway_.Requests()) {
      if (r.method == method && r.Path() == path) {
        // Checked on each body that is looked up, so these tests also prove that the dashboard
        // identifies itself to the gateway with the configured secret.
        EXPECT_EQ(r.Header("X-Orv-Authorization"), kGatewaySecret);
        return record::ParseJsonOrThrow(r.body);
      }
    }
    ADD_FAILURE() << "the gateway got no " << method << " " << path;
    return {};
  }
  static void ExpectError(const Reply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.json.value("Message", ""), message) << r.body;
  }
  // A key session as the gateway would return it. The day is the counter modulo 9 plus 1: the
  // first call gives 2024-01-02, the eighth 2024-01-09, the ninth 2024-01-01, so it stays one
  // digit behind the literal 0. extra is spliced in before the closing brace and must start with a
  // comma.
  std::string Session(const std::string& org, const std::string& extra = "") {
    return R"({"org_id":")" + org + R"(","alias":"al","date_created":"2024-01-0)" +
           std::to_string(++sessions_ % 9 + 1) + R"(T00:00:00Z")" + extra + "}";
  }

  // Declared before server_ because members are constructed in this order and destroyed in
  // reverse: the port is known when the server is configured, and the stub outlives the server
  // that calls it.
  HttpStub gateway_;
  test_support::DashboardFixture server_;
  std::string org_, other_org_, token_;
  int policies_ = 0;
  int sessions_ = 0;
};

TEST_F(KeysServer, ListsAndSearchesTheOrganisationsKeys) {
  // Registered without a query, so the same answer serves the listing of all keys and the one for
  // a1.
  gateway_.On("GET", "/orv/keys/", {.body = R"({"keys":["k-alpha","k-beta","k-gamma"]})"});
  auto all = Api("GET", "/apis/keys/");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json["data"]["keys"], Json::array({"k-alpha", "k-beta", "k-gamma"}));
  EXPECT_EQ(all.json["pages"], 1);
  // A page of -1 is echoed as the page count, where the plain listing above reports 1.
  auto by_api = Api("GET", "/apis/a1/keys/?p=-1");
  EXPECT_EQ(by_api.json["pages"], -1);
  // The search text never reaches the gateway: the third request below equals the second. The
  // dashboard filters the returned list itself, and of the three names "k-beta" alone contains
  // "ta".
  auto found = Api("GET", "/apis/a1/keys/search/?q=ta");
  EXPECT_EQ(found.json["data"]["keys"], Json::array({"k-beta"}));
  EXPECT_EQ(GatewaySaw(), (std::vector<std::string>{"GET /orv/keys/?api_id=&filter=" + org_,
                                                    "GET /orv/keys/?api_id=a1&filter=" + org_,
                                                    "GET /orv/keys/?api_id=a1&filter=" + org_}));

  // Registering the path again replaces the earlier answer. The same gateway failure surfaces as
  // 404 from the listing but as 400 from the search.
  gateway_.On("GET", "/orv/keys/", {.status = 500, .body = "{}"});
  ExpectError(Api("GET", "/apis/keys/"), 404, "Could not retrieve keys");
  ExpectError(Api("GET", "/apis/a1/keys/search/?q=x"), 400, "Could not search keys");
}

TEST_F(KeysServer, DetailIsTheOrganisationsOnly) {
  gateway_.On("GET", "/orv/keys/mine", {.body = Session(org_)});
  // The gateway does return this session, so the refusal below rests on its org_id alone. "nokey"
  // is not registered and takes the stub's 404, which gives a different error.
  gateway_.On("GET", "/orv/keys/theirs", {.body = Session(other_org_)});
  auto mine = Api("GET", "/keys/mine");
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_EQ(mine.json["key_id"], "mine");
  EXPECT_EQ(mine.json["data"]["alias"], "al");
  EXPECT_EQ(mine.json["api_model"], Json::object());
  ExpectError(Api("GET", "/keys/theirs"), 400, "Attempted access to non-owned key");
  ExpectError(Api("GET", "/keys/nokey"), 404, "Could not retrieve key detail");
  // "hashed" counts whatever its value; the gateway is asked by hash.
  gateway_.ClearRequests();
  Api("GET", "/apis/a1/keys/mine?hashed=false");
  EXPECT_EQ(GatewaySaw(),
            (std::vector<std::string>{"GET /orv/keys/mine?api_id=a1&hashed=true&org_id=" + org_}));
}

TEST_F(KeysServer, GuessedLookupNamesTheKeyForTheUpdate) {
  gateway_.On("GET", "/orv/keys/bob", {.body = Session(org_)});
  gateway_.On("PUT", "/orv/keys/bob", {.body = R"({"key":"bob","status":"ok"})"});
  auto read = Api("GET", "/keys/bob?auto_guess=true");
  ASSERT_EQ(read.status, 200) << read.body;
  auto reads = GatewaySaw();
  // The three lookups are compared as a set; sorting keeps the test independent of the order in
  // which they arrive.
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(reads, (std::vector<std::string>{
                       "GET /orv/keys/bob?api_id=&hashed=true&org_id=" + org_,
                       "GET /orv/keys/bob?api_id=&org_id=" + org_,
                       "GET /orv/keys/bob?api_id=&org_id=" + org_ + "&username=true"}));
  // The plain reading won: the update names the key plainly.
  gateway_.ClearRequests();
  // The stub ignores the query, so the plain, hashed and user name readings all succeed. Although
  // this call itself says username=true, the expected PUT carries no such parameter.
  auto updated = Api("PUT", "/keys/bob?auto_guess=true&username=true", Session(org_));
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json["Message"], "Key updated");
  auto saw = GatewaySaw();
  // Reads of the key may come before the update, so just the last request is compared.
  EXPECT_EQ(saw.back(), "PUT /orv/keys/bob?suppress_reset=&org_id=" + org_);
}

TEST_F(KeysServer, CreatesPlainCustomAndBasicAuthKeys) {
  gateway_.On("POST", "/orv/keys/create", {.body = R"({"key":"newkey","key_hash":"h1"})"});
  // The create answer must come from reading the key back: the alias "al" exists in this session
  // and not in the body sent.
  gateway_.On("GET", "/orv/keys/newkey", {.body = Session(org_)});
  const std::string body = R"({"rate":5,"per":60,"org_id":"forged",)"
                           R"("access_rights":{"a1":{"api_id":"a1","versions":["Default"]}}})";
  auto plain = Api("POST", "/keys/", body);
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.json["key_id"], "newkey");
  EXPECT_EQ(plain.json["key_hash"], "h1");
  EXPECT_EQ(plain.json["data"]["alias"], "al");  // read back
  Json sent = GatewayBody("POST", "/orv/keys/create");
  EXPECT_EQ(sent["org_id"], org_);  // never the body's
  // The body named the API by id alone; the dashboard fills in the name from the stored
  // definition.
  EXPECT_EQ(sent["access_rights"]["a1"]["api_name"], "API a1");

  // The stub matches the path as escaped on the wire, while key_id in the answer is the plain "my
  // key".
  gateway_.On("POST", "/orv/keys/my%20key", {.body = R"({"key":"my key","key_hash":"h2"})"});
  gateway_.On("GET", "/orv/keys/my%20key", {.body = Session(org_)});
  auto custom = Api("POST", "/keys/my%20key", body);
  ASSERT_EQ(custom.status, 200) << custom.body;
  EXPECT_EQ(custom.json["key_id"], "my key");

  // No GET is registered for bob, so a read of the new key would get 404; the create has to answer
  // 200 regardless.
  gateway_.On("POST", "/orv/keys/bob", {.body = R"({"key":"bob"})"});
  auto basic = Api("POST", "/apis/keys/basic/bob", R"({"basic_auth_data":{"password":"pw"}})");
  ASSERT_EQ(basic.status, 200) << basic.body;
  EXPECT_EQ(basic.json["key_id"], "bob");
  EXPECT_EQ(GatewayBody("POST", "/orv/keys/bob")["basic_auth_data"]["password"], "pw");
  // The basic-auth schema wants a password.
  auto no_password = Api("POST", "/apis/keys/basic/bob", R"({"rate":1})");
  EXPECT_EQ(no_password.status, 400);
  EXPECT_EQ(no_password.json["Message"], "User/Key object validation failed.");
  EXPECT_FALSE(no_password.json["Errors"].empty());
  // A plain create asking for basic auth takes the body's user name, and needs one.
  ExpectError(Api("POST", "/keys/?basic_auth=true", R"({"basic_auth_data":{"password":"pw"}})"),
              403, "Failed to save new session object to Orv: user is empty");
}

TEST_F(KeysServer, RefusesWhatTheCallerMayNotGive) {
  // A policy that exists but belongs to the other organisation gets the same message as the
  // impossible id "nothex", so the answer doesn't reveal that it exists.
  const std::string theirs = StorePolicy(other_org_, {.Quota = true});
  // Access rights to a foreign API give 403, unusable policies and schema failures 400. The last
  // case has a string where a string is allowed, so its bad date gets past the schema and ends in
  // a different 403.
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {R"({"access_rights":{"b1":{"api_id":"b1"}}})", 403,
       "User does not have permission to add API to key Access Rights!"},
      // The map key is what the gateways grant; the id inside must not hide it.
      {R"({"access_rights":{"b1":{"api_id":"a1"}}})", 403,
       "User does not have permission to add API to key Access Rights!"},
      {R"({"apply_policies":[")" + theirs + R"("]})", 400,
       "can't find policy with given ID: " + theirs},
      {R"({"apply_policy_id":"nothex"})", 400, "can't find policy with given ID: nothex"},
      {R"({"rate":"fast"})", 400, "User/Key object validation failed."},
      {R"({"access_rights":[1]})", 400, "User/Key object validation failed."},
      {R"(not json)", 400, "User/Key object validation failed, most likely malformed input"},
      {R"({"date_created":"yesterday"})", 403, "Request body malformed"},
  };
  // Preview has to refuse exactly what create refuses, with the same status and text; otherwise it
  // would promise a key that can't be made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ExpectError(Api("POST", "/keys/", c.body), c.status, c.message);
    ExpectError(Api("POST", "/keys/preview", c.body), c.status, c.message);
  }
  // Covers both calls of every case: the refusal comes before the gateway is contacted at all.
  EXPECT_TRUE(GatewaySaw().empty());
}

TEST_F(KeysServer, PreviewStoresNothing) {
  gateway_.On("POST", "/orv/keys/preview", {.body = Session(org_, R"(,"rate":7)")});
  auto preview = Api("POST", "/keys/preview", R"({"rate":7})");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json["data"]["rate"], 7);
  EXPECT_FALSE(preview.json.contains("key_id"));
  // The whole list is compared, so a create request slipping in beside the preview would fail the
  // test.
  EXPECT_EQ(GatewaySaw(), (std::vector<std::string>{"POST /orv/keys/preview"}));
}

TEST_F(KeysServer, UpdateWithAnAclPolicyDropsTheAccessRights) {
  const std::string acl = StorePolicy(org_, {.Acl = true});
  const std::string quota = StorePolicy(org_, {.Quota = true});
  gateway_.On("GET", "/orv/keys/k1", {.body = Session(org_)});
  gateway_.On("PUT", "/orv/keys/k1", {.body = R"({"key":"k1","status":"ok"})"});
  const std::string rights = R"("access_rights":{"a1":{"api_id":"a1"}})";
  // Both policies get the same access rights in the body; the partition alone decides whether
  // these reach the gateway.
  struct Case {
    std::string policy;
    bool rights_kept;
  } cases[] = {{acl, false}, {quota, true}};
  for (const auto& c : cases) {
    // Needed because GatewayBody returns the first match: without it the quota round would inspect
    // the body sent in the acl round.
    gateway_.ClearRequests();
    auto r = Api("PUT", "/keys/k1?suppress_reset=1",
                 R"({"apply_policies":[")" + c.policy + R"("],)" + rights + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    Json sent = GatewayBody("PUT", "/orv/keys/k1");
    // Dropped rights may show up as a missing member, null or an empty object; each makes the left
    // side false.
    EXPECT_EQ(sent["access_rights"].is_object() && !sent["access_rights"].empty(), c.rights_kept)
        << record::DumpJson(sent);
    EXPECT_EQ(sent["org_id"], org_);
  }
  EXPECT_EQ(GatewaySaw().back(), "PUT /orv/keys/k1?suppress_reset=1&org_id=" + org_);
  // Twenty-four hex digits form a valid id that no stored policy has, so this reaches the lookup
  // where "nothex" fails on its form; the message is the same.
  ExpectError(Api("PUT", "/keys/k1", R"({"apply_policy_id":")" + std::string(24, 'a') + "\"}"), 400,
              "can't find policy with given ID: " + std::string(24, 'a'));
  // By hash while the settings forbid it: the gateway is not asked to change anything.
  gateway_.ClearRequests();
  ExpectError(Api("PUT", "/keys/k1?hashed=1", "{}"), 403, "Failed to update session object to Orv");
  for (const auto& seen : GatewaySaw()) EXPECT_TRUE(seen.starts_with("GET ")) << seen;
  // The record is not cleared after the refused update, so the loop below checks both calls.
  // Reading the key first is allowed, changing it is not.
  ExpectError(Api("DELETE", "/keys/k1?hashed=1"), 500, "Could not delete key");
  for (const auto& seen : GatewaySaw()) EXPECT_TRUE(seen.starts_with("GET ")) << seen;
}

TEST_F(KeysServer, DeleteCleansTheDevelopersRecord) {
  const std::string policy = StorePolicy(org_, {.Quota = true});
  auto dev = dashboard::portal::PortalDeveloper::New();
  dev.Email = "dev@acme.test";
  dev.OrgId = org_;
  // Both keys use the same policy, so a cleanup that went by policy instead of by key would remove
  // k2 as well and be noticed.
  dev.Keys["k1"] = {policy};
  dev.Keys["k2"] = {policy};
  dev.Subscriptions[policy] = "k1";
  const std::string dev_id = dashboard::portal::PortalDBHandler{}.Insert(dev).value_or("");
  // The key's request, and another of the developer's that names no single policy.
  namespace docstore = platform::docstore;
  auto requests = dashboard::services::OpenCollection("portal_key_requests");
  ASSERT_TRUE(requests);
  ASSERT_TRUE(
      (*requests)->InsertOne(docstore::Document{{"by_user", dev_id}, {"for_plan", policy}}));
  ASSERT_TRUE((*requests)->InsertOne(docstore::Document{{"by_user", dev_id}, {"for_plan", ""}}));
  // The developer's id in the key's metadata is what ties the session to the portal record. The
  // leading comma lets the text follow apply_policy_id inside extra.
  const std::string meta = R"(,"meta_data":{"orv_developer_id":")" + dev_id + "\"}";
  gateway_.On("GET", "/orv/keys/k1",
              {.body = Session(org_, R"(,"apply_policy_id":")" + policy + "\"" + meta)});
  gateway_.On("DELETE", "/orv/keys/k1", {.body = R"({"status":"ok"})"});
  auto deleted = Api("DELETE", "/keys/k1");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.json["Message"], "Key deleted successfully");
  EXPECT_EQ(GatewaySaw().back(), "DELETE /orv/keys/k1?api_id=&org_id=" + org_);

  // The answer can arrive before the portal cleanup is done, so the store is read only after this
  // wait.
  dashboard::keys::api::WaitForPortalCleanups();
  dashboard::portal::PortalDeveloper back;
  ASSERT_TRUE(back.GetById(dev_id));
  EXPECT_EQ(back.Keys.count("k1"), 0u);
  EXPECT_EQ(back.Keys.count("k2"), 1u);
  // The subscription pointed at k1 and goes with it, though k2 still holds the policy.
  EXPECT_TRUE(back.Subscriptions.empty());
  auto left = (*requests)->Find({});
  ASSERT_TRUE(left);
  // Of the two requests the one for the key's policy is gone; the one with the blank plan must
  // survive.
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(docstore::ValueToJson(docstore::Value((*left)[0]))["for_plan"], "");

  gateway_.On("GET", "/orv/keys/theirs", {.body = Session(other_org_)});
  ExpectError(Api("DELETE", "/keys/theirs"), 400, "Attempted access to non-owned key");
}

TEST_F(KeysServer, DetailedListShowsOnlyTheOrganisationsKeys) {
  // "gone" is listed but has no session registered, as when a key expires between the listing and
  // the read.
  gateway_.On("GET", "/orv/keys/", {.body = R"({"keys":["old","theirs","gone","new"]})"});
  gateway_.On("GET", "/orv/keys/old",
              {.body = R"({"org_id":")" + org_ + R"(","date_created":"2020-01-01T00:00:00Z"})"});
  gateway_.On("GET", "/orv/keys/new",
              {.body = R"({"org_id":")" + org_ + R"(","date_created":"2024-01-01T00:00:00Z"})"});
  gateway_.On("GET", "/orv/keys/theirs", {.body = Session(other_org_)});
  auto list = Api("GET", "/keys/detailed/");
  ASSERT_EQ(list.status, 200) << list.body;
  std::vector<std::string> order;
  for (const auto& k : list.json["keys"])
    order.push_back(k.value("key_id", fmt::format("#{}", k.value("key_hash", ""))));
  // Newest first, against the gateway's order, with the undated entry last; "theirs" is left out
  // because its session names the other organisation.
  EXPECT_EQ(order, (std::vector<std::string>{"new", "old", "#gone"}));
  EXPECT_EQ(list.json["pages"], 1);
}

TEST_F(KeysServer, HashedListingNeedsItsSetting) {
  // Changes the configuration of the server already running; the next request has to see it.
  config::SetGlobal([](config::Config& c) { c.HashKeys = true; });
  ExpectError(Api("GET", "/keys/detailed/"), 404, "Hashed keys listing is disabled");
  EXPECT_TRUE(GatewaySaw().empty());
  // Every list still asks the gateway for the caller's organisation only.
  gateway_.On("GET", "/orv/keys/", {.body = R"({"keys":[]})"});
  // The plain listing stays available with the setting on; just the detailed one is refused.
  Api("GET", "/apis/keys/");
  EXPECT_EQ(GatewaySaw(), (std::vector<std::string>{"GET /orv/keys/?api_id=&filter=" + org_}));
}

}  // namespace
}  // namespace orv
