// The GraphQL endpoint through the running dashboard: the session guard on POST "/graphql",
// fields answered by in-process calls into the management API with the caller's key, the
// union member chosen by the REST answer's status, and values that cannot reroute a call.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>

#include "dashboard/pages/page_templates.hpp"

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using record::Json;
using test_support::DashboardFixture;
using test_support::HttpReply;

// Each fixture's config takes this as AdminSecret and each setup call sends it back in the
// admin-auth header, so both sides have to use the same constant.
constexpr const char* kSecret = "graphql-admin-secret";

// A body that does not parse becomes a default-constructed Json rather than a failure here, so the
// caller's own checks have to notice it; they print the raw body for that reason.
Json Body(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : Json();
}

// Each test gets a dashboard of its own with one organisation and two users: writer_ may write
// APIs and reader_ is denied them. Tests send the same query with either key and compare what
// comes back.
class GraphQLServer : public ::testing::Test {
 protected:
  // The order matters: the server has to exist before any call, and org_ has to be filled before
  // NewUser, which splices it into each user's JSON.
  void SetUp() override {
    server_ = std::make_unique<DashboardFixture>(test_support::DashboardOptions{
        .edit = [](config::Config& c) { c.AdminSecret = kSecret; }, .flags = {}});
    auto org = server_->Call("POST", "/admin/organisations/", R"({"owner_name":"Acme","owner_slug":"acme"})",
                             {{"admin-auth", kSecret}});
    org_ = Body(org).value("Meta", "");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
    // organisation that was not made.
    ASSERT_EQ(org_.size(), 24u) << org.body;
    writer_ = NewUser("ann@acme.test", R"({"apis":"write"})");
    reader_ = NewUser("bo@acme.test", R"({"apis":"deny"})");
  }

  // Builds the JSON by plain concatenation without escaping: the email must hold no quotes or
  // backslashes, and rights must itself be the text of a JSON object. The user's key is read from
  // "Message".
  std::string NewUser(const std::string& email, const std::string& rights) {
    auto made = server_->Call("POST", "/admin/users/",
                              R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                  R"(","org_id":")" + org_ + R"(","active":true,"user_permissions":)" + rights + "}",
                              {{"admin-auth", kSecret}});
    std::string key = Body(made).value("Message", "");
    // Not an ASSERT, because gtest's fatal checks return without a value and so cannot stand in a
    // function that returns a string. After a failure the caller still gets whatever "Message"
    // held.
    EXPECT_EQ(key.size(), 32u) << made.body;
    return key;
  }

  // Returns the raw reply, so that tests can check status, headers and an empty body as well as
  // the data. It touches no member except server_, which is why the concurrency test below can
  // call it from many threads.
  HttpReply GraphQL(const std::string& query, const std::string& key, Json variables = Json::object()) {
    Json body = {{"query", query}, {"variables", std::move(variables)}};
    return server_->Call("POST", "/graphql", record::DumpJson(body), {{"Authorization", key}});
  }

  std::unique_ptr<DashboardFixture> server_;
  std::string org_;
  std::string writer_;
  std::string reader_;
};

// Selects fields from both union members, so one query serves the allowed and the refused user;
// __typename tells which of the two was resolved.
constexpr const char* kApis =
    "{ apis(query: {page: 1}) { __typename ... on ApiDefinitions { apis { name } } "
    "... on RequestResult { status message } } }";

TEST_F(GraphQLServer, OnlySignedInPostsReachTheEngine) {
  auto anonymous = server_->Call("POST", "/graphql", R"({"query":"{ __typename }"})");
  EXPECT_EQ(anonymous.status, 401) << anonymous.body;
  // The query string is { __typename } percent-encoded, sent with a valid key. A refusal here is
  // therefore about the method and not about the session or the query.
  auto get = server_->Call("GET", "/graphql?query=%7B__typename%7D", "", {{"Authorization", writer_}});
  EXPECT_NE(get.status, 200);
  auto ok = GraphQL("{ __typename }", writer_);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Header("Content-Type"), "application/json");
  EXPECT_EQ(Body(ok)["data"]["__typename"], "Query");
  auto invalid = GraphQL("{ nope }", writer_);
  // A query that fails validation gets its answer from the status alone: 400 and no body, so there
  // is no "errors" list to read as there is for a field that fails while running.
  EXPECT_EQ(invalid.status, 400);
  EXPECT_TRUE(invalid.body.empty());
}

TEST_F(GraphQLServer, FieldsAreAnsweredWithTheCallersOwnRights) {
  // The API is made through the REST route with the writer's key. It is the only one in this fresh
  // dashboard, which is what lets the listing below be checked for exactly one entry.
  auto made = server_->Call("POST", "/api/apis/",
                            R"({"api_definition":{"name":"Orders","auth":{"auth_header_name":"Authorization"},)"
                            R"("proxy":{"target_url":"http://up.test/","listen_path":"/orders/"},)"
                            R"("version_data":{"not_versioned":true,"versions":{}}}})",
                            {{"Authorization", writer_}});
  ASSERT_EQ(made.status, 200) << made.body;
  auto listed = GraphQL(kApis, writer_);
  ASSERT_EQ(listed.status, 200) << listed.body;
  // Copied, not bound by reference: Body returns a temporary, and the value inside it is gone once
  // the statement ends.
  Json apis = Body(listed)["data"]["apis"];
  ASSERT_EQ(apis["__typename"], "ApiDefinitions") << listed.body;
  ASSERT_EQ(apis["apis"].size(), 1u) << listed.body;
  EXPECT_EQ(apis["apis"][0]["name"], "Orders");

  // The same field for a user the REST API refuses: the error envelope as RequestResult.
  auto refused = GraphQL(kApis, reader_);
  // The REST refusal does not become the HTTP status of the GraphQL reply. That stays 200, and the
  // refusal is found in the data.
  ASSERT_EQ(refused.status, 200) << refused.body;
  Json result = Body(refused)["data"]["apis"];
  EXPECT_EQ(result["__typename"], "RequestResult") << refused.body;
  EXPECT_EQ(result["status"], "Error") << refused.body;
  EXPECT_FALSE(result["message"].get<std::string>().empty());
}

TEST_F(GraphQLServer, ArgumentsCannotRerouteTheCall) {
  // Read as a path, "../users" would leave /api/apis for the user list; encoded it stays an id.
  auto answer = GraphQL("query($id: String!) { api(id: $id) { __typename ... on RequestResult { status } } }",
                        writer_, {{"id", "..%2F..%2Fusers"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  // RequestResult means the call was answered with JSON but not with an API, so the id was looked
  // up as an id and did not lead to another resource.
  EXPECT_EQ(Body(answer)["data"]["api"]["__typename"], "RequestResult") << answer.body;
  // With real slashes the path has no route at all (a plain 404, no JSON): the field gets no
  // data, and the error tells the status (not the call's address).
  auto slashed = GraphQL("query($id: String!) { api(id: $id) { __typename } }", writer_, {{"id", "../../users/"}});
  ASSERT_EQ(slashed.status, 200) << slashed.body;
  Json reply = Body(slashed);
  // The data as a whole is null, not an object with a null "api" in it. GraphQL reports an error
  // this way when the failing field may not be null, so the null moves up to the top.
  EXPECT_TRUE(reply["data"].is_null()) << slashed.body;
  ASSERT_FALSE(reply["errors"].empty()) << slashed.body;
  EXPECT_EQ(reply["errors"][0]["message"], "The data source's answer (status 404) is not JSON.")
      << slashed.body;
}

// Keys come from the gateway: a stub on a free port answers the dashboard's key handlers.
class GraphQLKeysServer : public ::testing::Test {
 protected:
  // The canned 404 is the stub's answer for a path no test has registered with On, so any key that
  // was not set up counts as missing. The config edit reads gateway_.port(), which means the stub
  // has to be constructed before the server.
  GraphQLKeysServer()
      : gateway_(test_support::CannedResponse{.status = 404, .body = R"({"status":"error","message":"no"})"}),
        server_({.edit = [this](config::Config& c) {
                   c.AdminSecret = kSecret;
                   c.OrvApi.Host = "http://127.0.0.1";
                   c.OrvApi.Port = std::to_string(gateway_.port());
                   c.OrvApi.Secret = "graphql-gateway-secret";
                 },
                 .flags = {}}) {}

  void SetUp() override {
    auto org = server_.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", {{"admin-auth", kSecret}});
    org_ = Body(org).value("Meta", "");
    auto user = server_.Call("POST", "/admin/users/",
                             R"({"first_name":"A","last_name":"B","email_address":"ann@acme.test","org_id":")" + org_ +
                                 R"(","active":true})",
                             {{"admin-auth", kSecret}});
    // The user is made without user_permissions, since these tests ask only for keys and compare
    // no rights.
    key_ = Body(user).value("Message", "");
    ASSERT_EQ(key_.size(), 32u) << user.body;
  }

  // Expects variables shaped like {"q": {"key": "mine"}}. It returns the whole reply and not just
  // "data", so that a test can also check that "errors" is absent. Status 200 is expected for a
  // missing key too.
  Json Query(const Json& variables) {
    Json body = {{"query",
                  "query($q: KeyQuery!) { key(query: $q) { __typename ... on KeyData { key_id "
                  "data { alias apply_policies_data { id } } } ... on RequestResult { message } } }"},
                 {"variables", variables}};
    auto reply =
        server_.Call("POST", "/graphql", record::DumpJson(body), {{"Authorization", key_}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Body(reply);
  }

  // Members are constructed in the order of declaration, whatever the initialiser list says.
  // gateway_ has to stay above server_, or the server's config would ask an unconstructed stub for
  // its port.
  test_support::HttpStub gateway_;
  DashboardFixture server_;
  std::string org_;
  std::string key_;
};

TEST_F(GraphQLKeysServer, KeyQueryAndAKeyWithoutPolicies) {
  // The canned key carries the test's own organisation id and an empty apply_policies list; the
  // empty list is the case examined below.
  gateway_.On("GET", "/orv/keys/mine", {.body = R"({"org_id":")" + org_ + R"(","alias":"al","apply_policies":[]})"});
  Json result = Query({{"q", {{"key", "mine"}}}});
  EXPECT_EQ(result["data"]["key"]["__typename"], "KeyData") << record::DumpJson(result);
  EXPECT_EQ(result["data"]["key"]["key_id"], "mine");
  EXPECT_EQ(result["data"]["key"]["data"]["alias"], "al");
  // No policy ids: no search is made (its route would have answered), and no policies.
  EXPECT_TRUE(result["data"]["key"]["data"]["apply_policies_data"].is_null())
      << record::DumpJson(result);
  // A null apply_policies_data is thus a regular answer and not the trace of a failed field.
  EXPECT_FALSE(result.contains("errors")) << record::DumpJson(result);

  // Drops the calls of the first query. Without this, front() below would be that earlier call,
  // which was made without the hashed flag.
  gateway_.ClearRequests();
  Query({{"q", {{"key", "mine"}, {"hashed", true}}}});
  auto seen = gateway_.Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.front().target.find("hashed=true"), std::string::npos) << seen.front().target;

  // No path is registered for "nokey", so the stub's 404 answers. The message expected below is
  // the dashboard's own text and not the "no" in the stub's body.
  Json missing = Query({{"q", {{"key", "nokey"}}}});
  EXPECT_EQ(missing["data"]["key"]["__typename"], "RequestResult") << record::DumpJson(missing);
  EXPECT_EQ(missing["data"]["key"]["message"], "Could not retrieve key detail");
}

// The policy fields against the real policy routes, each call read back from the audit log
// (detailed, so that the request line with its query is there); keys come from a gateway stub.
class GraphQLPolicyServer : public ::testing::Test {
 protected:
  // The edit callback uses both gateway_ and audit_dir_, so both have to be constructed before
  // server_. PolicyCalls depends on the audit settings made here: JSON records, detailed recording
  // for the request dump, and this path.
  GraphQLPolicyServer()
      : gateway_(test_support::CannedResponse{.status = 404, .body = R"({"status":"error"})"}),
        server_({.edit = [this](config::Config& c) {
                   c.AdminSecret = kSecret;
                   c.OrvApi.Host = "http://127.0.0.1";
                   c.OrvApi.Port = std::to_string(gateway_.port());
                   c.OrvApi.Secret = "graphql-gateway-secret";
                   c.Audit.Enabled = true;
                   c.Audit.Format = "json";
                   c.Audit.DetailedRecording = true;
                   c.Audit.Path = audit_dir_.path() + "/audit.log";
                 },
                 .flags = {}}) {}

  void SetUp() override {
    auto org = server_.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", {{"admin-auth", kSecret}});
    org_ = Body(org).value("Meta", "");
    ASSERT_EQ(org_.size(), 24u) << org.body;
    // Two users of one organisation: an admin who does the work, and one whose policies right is
    // "deny", so that a refusal comes from rights and not from a foreign organisation.
    writer_ = NewUser("ann@acme.test", R"({"IsAdmin":"admin"})");
    denied_ = NewUser("bo@acme.test", R"({"policies":"deny"})");
  }

  // A user of the organisation `org` (default: the test's own).
  std::string NewUser(const std::string& email, const std::string& rights, const std::string& org = {}) {
    auto made = server_.Call("POST", "/admin/users/",
                             R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                 R"(","org_id":")" + (org.empty() ? org_ : org) +
                                 R"(","active":true,"user_permissions":)" + rights + "}",
                             {{"admin-auth", kSecret}});
    std::string key = Body(made).value("Message", "");
    EXPECT_EQ(key.size(), 32u) << made.body;
    return key;
  }

  // A policy made through the REST API; its id.
  std::string NewPolicy(const std::string& name, const std::string& key = {}) {
    // This call goes to the route with a trailing slash and without a CSRF header, and it lands in
    // the audit log as well. Expected call lists therefore include these lines, except where only
    // calls with the token are asked for. The name is spliced in unescaped.
    auto made = server_.Call("POST", "/api/portal/policies/",
                             R"({"name":")" + name + R"(","active":true,"state":"active","rate":10,"per":60,)"
                                                     R"("quota_max":-1,"access_rights":{}})",
                             {{"Authorization", key.empty() ? writer_ : key}});
    std::string id = Body(made).value("Message", "");
    EXPECT_EQ(id.size(), 24u) << made.body;
    return id;
  }

  // The CSRF header goes with every request, queries included. That makes the check in the search
  // test meaningful: a query's inner calls lack the token although the outer request had one.
  // Refusals are expected to come with status 200 as well.
  Json GraphQL(const std::string& query, const std::string& key, Json variables = Json::object()) {
    Json body = {{"query", query}, {"variables", std::move(variables)}};
    auto reply = server_.Call("POST", "/graphql", record::DumpJson(body),
                              {{"Authorization", key}, {"X-CSRF-Token", "csrf-from-the-page"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Body(reply);
  }

  // The request lines ("METHOD target") of the audited calls below /api/portal/policies, in order.
  std::vector<std::string> PolicyCalls(bool with_csrf_only = false) const {
    std::vector<std::string> calls;
    std::ifstream in(audit_dir_.path() + "/audit.log");
    for (std::string line; std::getline(in, line);) {
      auto rec = record::ParseJson(line);
      // A line that is not a JSON object is passed over instead of failing the test.
      if (!rec || !rec->is_object()) continue;
      const std::string dump = rec->value("request_dump", "");
      // Keeps what stands before the protocol version: "GET /api/portal/policies/search?p=1
      // HTTP/1.1" followed by headers becomes "GET /api/portal/policies/search?p=1". If the marker
      // is absent, find gives npos and the whole dump is kept.
      const std::string request_line = dump.substr(0, dump.find(" HTTP/1.1"));
      // The leading space ties the path to the start of the target, right after the method. The
      // outer POST to /graphql and the admin calls are dropped here.
      if (request_line.find(" /api/portal/policies") == std::string::npos) continue;
      std::string lower = dump;
      // Header names are case-insensitive, so the search runs on a lowercase copy while
      // request_line keeps its case. The cast matters because tolower is undefined for negative
      // char values.
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The line break in front makes this match only at the start of a header line, not in the
      // middle of another header's value.
      const bool csrf = lower.find("\r\nx-csrf-token: ") != std::string::npos;
      if (!with_csrf_only || csrf) calls.push_back(request_line);
    }
    return calls;
  }

  // A user of a second organisation, made once; its key.
  std::string OtherOrganisationsUser() {
    // Later calls return the stored key, so the second organisation and its user are made once per
    // test. Tests may also read other_ directly, but only after a first call here has filled it.
    if (!other_.empty()) return other_;
    auto org = server_.Call("POST", "/admin/organisations/", R"({"owner_name":"Other"})", {{"admin-auth", kSecret}});
    other_ = NewUser("cy@other.test", R"({"IsAdmin":"admin"})", Body(org).value("Meta", ""));
    return other_;
  }

  // The order of declaration is needed twice. server_ comes after the stub and the directory that
  // its config reads, and since destruction runs backwards, the server is gone before its audit
  // directory and its gateway.
  test_support::HttpStub gateway_;
  test_support::TempDir audit_dir_;
  DashboardFixture server_;
  std::string org_;
  std::string writer_;
  std::string denied_;
  std::string other_;
};

constexpr const char* kPolicies =
    "query($q: PoliciesQuery!) { policies(query: $q) { __typename "
    "... on Policies { policies { _id name } total_pages } ... on RequestResult { status message } } }";

TEST_F(GraphQLPolicyServer, SearchAndReadCallThePolicyRoutes) {
  const std::string gold = NewPolicy("Gold"), silver = NewPolicy("Silver");
  Json found = GraphQL(kPolicies, writer_, {{"q", {{"q", "Gold"}, {"page", 1}}}});
  Json policies = found["data"]["policies"];
  ASSERT_EQ(policies["__typename"], "Policies") << record::DumpJson(found);
  ASSERT_EQ(policies["policies"].size(), 1u) << record::DumpJson(found);
  EXPECT_EQ(policies["policies"][0]["_id"], gold);
  EXPECT_EQ(policies["policies"][0]["name"], "Gold");
  EXPECT_EQ(policies["total_pages"], 1);

  // policy_ids is one comma-separated string, not a list. Sorting by name fixes the order, so that
  // the first entry is certain to be Gold.
  Json by_ids = GraphQL(kPolicies, writer_, {{"q", {{"policy_ids", gold + "," + silver}, {"sort", "name"}}}});
  ASSERT_EQ(by_ids["data"]["policies"]["policies"].size(), 2u) << record::DumpJson(by_ids);
  EXPECT_EQ(by_ids["data"]["policies"]["policies"][0]["name"], "Gold");

  // The sort values the schema documents, "+" included, reach the search as given.
  NewPolicy("Bronze");
  // Bronze is the last one made but sorts first, so the ascending result cannot be confused with
  // the order of creation.
  for (const auto& [sort, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"+name", {"Bronze", "Gold", "Silver"}}, {"-name", {"Silver", "Gold", "Bronze"}}}) {
    Json sorted = GraphQL(kPolicies, writer_, {{"q", {{"sort", sort}}}});
    std::vector<std::string> got;
    for (const auto& p : sorted["data"]["policies"]["policies"]) got.push_back(p.value("name", ""));
    EXPECT_EQ(got, names) << sort << " " << record::DumpJson(sorted);
  }

  Json one = GraphQL("query($id: String!) { policy(id: $id) { __typename ... on Policy { _id name rate per } } }",
                     writer_, {{"id", silver}});
  EXPECT_EQ(one["data"]["policy"]["__typename"], "Policy") << record::DumpJson(one);
  EXPECT_EQ(one["data"]["policy"]["name"], "Silver");
  EXPECT_EQ(one["data"]["policy"]["rate"], 10);
  EXPECT_EQ(one["data"]["policy"]["per"], 60);

  // The calls are listed in the order made, the fixture's own creates among them: two before the
  // first search, then Bronze's between the id search and the sorted ones. Arguments that were not
  // given are sent empty, except the page, which becomes p=1. The "+" of "+name" has to arrive as
  // %2B, because a bare "+" in a query string is read as a space.
  EXPECT_EQ(PolicyCalls(),
            (std::vector<std::string>{
                "POST /api/portal/policies/",
                "POST /api/portal/policies/",
                "GET /api/portal/policies/search?p=1&sort=&q=Gold&state=&api_id=&auth_type=&policy_ids=",
                "GET /api/portal/policies/search?p=1&sort=name&q=&state=&api_id=&auth_type=&policy_ids=" + gold +
                    "," + silver,
                "POST /api/portal/policies/",
                "GET /api/portal/policies/search?p=1&sort=%2Bname&q=&state=&api_id=&auth_type=&policy_ids=",
                "GET /api/portal/policies/search?p=1&sort=-name&q=&state=&api_id=&auth_type=&policy_ids=",
                "GET /api/portal/policies/" + silver,
            }));
  // Queries never forward the page's CSRF token.
  EXPECT_TRUE(PolicyCalls(/*with_csrf_only=*/true).empty());
}

TEST_F(GraphQLPolicyServer, RefusedSearchResolvesToRequestResultWithTheRestMessage) {
  NewPolicy("Gold");
  // The REST route is asked first, so that the expected text is whatever it says today and not a
  // copy kept in the test. Its envelope spells the field "Message", while GraphQL's has "message".
  auto rest = server_.Call("GET", "/api/portal/policies/search?p=1", "", {{"Authorization", denied_}});
  ASSERT_EQ(rest.status, 403) << rest.body;
  const std::string message = Body(rest).value("Message", "");
  ASSERT_FALSE(message.empty()) << rest.body;

  Json refused = GraphQL(kPolicies, denied_, {{"q", {{"page", 1}}}});
  Json result = refused["data"]["policies"];
  EXPECT_EQ(result["__typename"], "RequestResult") << record::DumpJson(refused);
  EXPECT_EQ(result["status"], "Error");
  EXPECT_EQ(result["message"], message);
  EXPECT_FALSE(refused.contains("errors")) << record::DumpJson(refused);
}

TEST_F(GraphQLPolicyServer, MutationsResolveToRequestResultAndChangeTheStoredPolicy) {
  const std::string kCreate =
      "mutation($p: PolicyInput!) { create_policy(policy: $p) { __typename status message } }";
  Json created = GraphQL(kCreate, writer_, {{"p", {{"name", "Bronze"}, {"rate", 5}, {"per", 1}, {"state", "active"}}}});
  Json result = created["data"]["create_policy"];
  ASSERT_EQ(result["__typename"], "RequestResult") << record::DumpJson(created);
  EXPECT_EQ(result["status"], "OK");
  // For a create, the message of the RequestResult is the new policy's id, which the rest of the
  // test works with.
  const std::string id = result.value("message", "");
  ASSERT_EQ(id.size(), 24u) << record::DumpJson(created);
  // Read back through REST rather than GraphQL, so the check covers what was stored and not only
  // what the mutation reported.
  auto stored = server_.Call("GET", "/api/portal/policies/" + id, "", {{"Authorization", writer_}});
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(Body(stored)["name"], "Bronze");
  EXPECT_EQ(Body(stored)["rate"], 5);

  // Refused by the REST API: still a RequestResult, with the refusal.
  Json refused = GraphQL(kCreate, denied_, {{"p", {{"name", "Nope"}}}});
  EXPECT_EQ(refused["data"]["create_policy"]["__typename"], "RequestResult")
      << record::DumpJson(refused);
  EXPECT_EQ(refused["data"]["create_policy"]["status"], "Error") << record::DumpJson(refused);

  Json updated = GraphQL("mutation($id: String!, $p: PolicyInput!) { update_policy(id: $id, policy: $p) { status } }",
                         writer_, {{"id", id}, {"p", {{"name", "Bronze 2"}, {"rate", 7}, {"per", 1}}}});
  EXPECT_EQ(updated["data"]["update_policy"]["status"], "OK") << record::DumpJson(updated);
  EXPECT_EQ(Body(server_.Call("GET", "/api/portal/policies/" + id, "", {{"Authorization", writer_}}))["name"],
            "Bronze 2");

  // Another organisation's policy can be neither changed nor deleted.
  const std::string foreign = NewPolicy("Foreign", OtherOrganisationsUser());
  // Both mutations go in one request. GraphQL runs the top-level fields of a mutation one after
  // the other, so the PUT comes before the DELETE in the list of calls at the end.
  Json not_ours = GraphQL(
      "mutation($id: String!, $p: PolicyInput!) { update_policy(id: $id, policy: $p) { status message } "
      "delete_policy(id: $id) { status message } }",
      writer_, {{"id", foreign}, {"p", {{"name", "Taken"}}}});
  EXPECT_EQ(not_ours["data"]["update_policy"]["status"], "Error") << record::DumpJson(not_ours);
  EXPECT_EQ(not_ours["data"]["delete_policy"]["status"], "Error") << record::DumpJson(not_ours);
  EXPECT_FALSE(not_ours["data"]["delete_policy"].value("message", "").empty())
      << record::DumpJson(not_ours);
  // Read with the owner's key, which NewPolicy's argument above has put into other_. The name
  // shows that the update changed nothing, and the 200 that the delete did not happen.
  auto kept = server_.Call("GET", "/api/portal/policies/" + foreign, "", {{"Authorization", other_}});
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(Body(kept)["name"], "Foreign");

  Json deleted = GraphQL("mutation($id: String!) { delete_policy(id: $id) { status } }", writer_, {{"id", id}});
  EXPECT_EQ(deleted["data"]["delete_policy"]["status"], "OK") << record::DumpJson(deleted);
  EXPECT_EQ(server_.Call("GET", "/api/portal/policies/" + id, "", {{"Authorization", writer_}}).status, 404);

  // Each mutation made its call with the page's CSRF token.
  const std::vector<std::string> expected = {
      "POST /api/portal/policies",
      "POST /api/portal/policies",
      "PUT /api/portal/policies/" + id,
      "PUT /api/portal/policies/" + foreign,
      "DELETE /api/portal/policies/" + foreign,
      "DELETE /api/portal/policies/" + id,
  };
  // The refused create is in the list too, since the call was made before it was turned down.
  // NewPolicy's create of "Foreign" is not, as it went out without the token.
  EXPECT_EQ(PolicyCalls(/*with_csrf_only=*/true), expected);
}

TEST_F(GraphQLPolicyServer, KeyPoliciesComeFromThePoliciesTheKeyNames) {
  const std::string gold = NewPolicy("Gold"), silver = NewPolicy("Silver");
  NewPolicy("Unnamed by the key");
  // Named by the key but another organisation's, and an id that is none: neither is shown.
  const std::string foreign = NewPolicy("Foreign", OtherOrganisationsUser());
  // The key names four ids: two that should be shown, one that belongs to the other organisation
  // and one that is no policy id at all.
  gateway_.On("GET", "/orv/keys/k1",
              {.body = R"({"org_id":")" + org_ + R"(","alias":"al","apply_policies":[")" + gold + R"(",")" +
                       silver + R"(",")" + foreign + R"(","not-an-id"]})"});
  Json result = GraphQL(
      "query($q: KeyQuery!) { key(query: $q) { __typename ... on KeyData { data { apply_policies "
      "apply_policies_data { _id name } } } } }",
      writer_, {{"q", {{"key", "k1"}}}});
  Json data = result["data"]["key"]["data"];
  ASSERT_EQ(result["data"]["key"]["__typename"], "KeyData") << record::DumpJson(result);
  std::vector<std::string> names;
  for (const auto& p : data["apply_policies_data"]) names.push_back(p.value("name", ""));
  // Sorted because the test makes no claim about the order in which a key's policies come back.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Gold", "Silver"})) << record::DumpJson(result);
  // One search carries all four ids, the foreign and the invalid one included, so they are not
  // filtered out before the call. It uses p=-1 and leaves out the other parameters that the
  // policies field sends.
  EXPECT_EQ(PolicyCalls().back(),
            "GET /api/portal/policies/search?p=-1&policy_ids=" + gold + "," + silver + "," + foreign + ",not-an-id");
}

// A key's policies are not one page of a search: more than a page (10 by default) all come.
TEST_F(GraphQLPolicyServer, KeyNamingMorePoliciesThanAPageGetsThemAll) {
  Json ids = Json::array();
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    // Numbering starts at 10 to keep two digits: P10 to P21 sort as text in the order they are
    // made, so names needs no sorting before the comparison. With P0 to P11, "P10" would come
    // before "P2".
    names.push_back(fmt::format("P{}", 10 + i));
    ids.push_back(NewPolicy(names.back()));
  }
  gateway_.On("GET", "/orv/keys/k2",
              {.body = record::DumpJson(Json{{"org_id", org_}, {"apply_policies", ids}})});
  Json result = GraphQL("query($q: KeyQuery!) { key(query: $q) { ... on KeyData { data { apply_policies_data { name } } } } }",
                        writer_, {{"q", {{"key", "k2"}}}});
  std::vector<std::string> got;
  for (const auto& p : result["data"]["key"]["data"]["apply_policies_data"]) got.push_back(p.value("name", ""));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, names) << record::DumpJson(result);
}

// Every field's call runs on the thread of the GraphQL request that makes it, never waiting
// for a worker of the pool those requests hold: many more requests at once than the server has
// workers (at most 64) all complete, each with its nested calls answered.
TEST_F(GraphQLServer, ManyMoreConcurrentRequestsThanWorkersAllComplete) {
  auto made = server_->Call("POST", "/api/apis/",
                            R"({"api_definition":{"name":"Orders","auth":{"auth_header_name":"Authorization"},)"
                            R"("proxy":{"target_url":"http://up.test/","listen_path":"/orders/"},)"
                            R"("version_data":{"not_versioned":true,"versions":{}}}})",
                            {{"Authorization", writer_}});
  ASSERT_EQ(made.status, 200) << made.body;
  // Unlike a policy's, the id of a new API is returned in "Meta".
  const std::string id = Body(made).value("Meta", "");
  ASSERT_FALSE(id.empty()) << made.body;
  // Three calls into the management API per request.
  const std::string query =
      "query($id: String!) { first: apis(query: {page: 1}) { ... on ApiDefinitions { apis { name } } } "
      "second: apis(query: {page: 1}) { ... on ApiDefinitions { total_pages } } "
      "one: api(id: $id) { __typename } }";
  // Eight times the 64 workers at most, so most requests have to wait for a worker while others
  // are making their nested calls.
  constexpr int kRequests = 512;
  std::atomic<int> ready{0};
  // Sized up front so that each thread writes only its own element. Nothing is resized while the
  // threads run, so no lock is needed.
  std::vector<HttpReply> replies(kRequests);
  std::vector<std::thread> clients;
  clients.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    // i is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before those locals go away.
    clients.emplace_back([&, i] {
      // A start line: each thread counts itself in and spins until all 512 have arrived, so the
      // requests go out together and not as fast as threads can be created.
      ready.fetch_add(1);
      while (ready.load() < kRequests) std::this_thread::yield();
      replies[i] = GraphQL(query, writer_, {{"id", id}});
    });
  }
  // Every thread is joined before the first check. An ASSERT that returned earlier would destroy
  // joinable threads, which ends the whole process, and replies would be read while still being
  // written.
  for (auto& c : clients) c.join();
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(replies[i].status, 200) << i << ": " << replies[i].body;
    Json data = Body(replies[i])["data"];
    ASSERT_EQ(data["first"]["apis"].size(), 1u) << replies[i].body;
    EXPECT_EQ(data["first"]["apis"][0]["name"], "Orders");
    EXPECT_TRUE(data["second"]["total_pages"].is_number()) << replies[i].body;
    EXPECT_EQ(data["one"]["__typename"], "ApiDefinition") << replies[i].body;
  }
}

TEST_F(GraphQLServer, NoPlaygroundOutsideDeveloperMode) {
  auto page = server_->Get("/playground");
  // The status is not checked, only that whatever page is served does not contain the playground.
  // At most 200 characters of it are printed on failure.
  EXPECT_EQ(page.body.find("GraphQL Playground"), std::string::npos) << page.body.substr(0, 200);
}

// Developer mode: the schema from the source files below the working directory, and the
// playground for anyone. Tests run in tests/ of the source tree.
TEST(GraphQLDeveloperMode, SchemaFromDiskAndAPlaygroundWithoutSession) {
  namespace fs = std::filesystem;
  // Taken before the working directory changes below; afterwards current_path() would no longer
  // lead to the source tree.
  const fs::path source = fs::current_path().parent_path();
  test_support::TempDir home;
  fs::copy(source / "home/portal", home.path() + "/portal", fs::copy_options::recursive);
  fs::create_directories(home.path() + "/webclient/app");
  for (const auto& def : dashboard::pages::TemplateDefinitions()) {
    std::ofstream(home.path() + "/" + std::string(def.DevPath)) << "dev " << def.Name;
  }
  test_support::TempDir work;
  // The schema is copied beside the directory that becomes the working directory, so from there it
  // is found at ../graphql.
  fs::create_directories(fs::path(work.path()) / "dashboard");
  fs::copy(source / "src/dashboard/assets/schema", fs::path(work.path()) / "graphql");
  // The working directory belongs to the whole process, so it is put back on every way out, a
  // failed ASSERT included. The old path is stored when restore is declared, which has to come
  // before the change. Being declared after the temporary directories, it is destroyed before
  // them, so the process has left work by the time that goes.
  struct Cwd {
    fs::path before = fs::current_path();
    ~Cwd() { fs::current_path(before); }
  } restore;
  // Changed before the server is constructed, so that the server starts up with this directory as
  // its working directory.
  fs::current_path(fs::path(work.path()) / "dashboard");
  DashboardFixture server({.edit = [&](config::Config& c) {
                             c.AdminSecret = kSecret;
                             c.HomeDir = home.path();
                           },
                           .flags = {.dev = true}});
  // Sent without an Authorization header: in this mode the page needs no session, in contrast to
  // the endpoint checked at the end.
  auto page = server.Get("/playground");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.Header("Content-Type"), "text/html");
  EXPECT_NE(page.body.find("GraphQL Playground"), std::string::npos);
  // The check stops at the colon because the port depends on the running server.
  EXPECT_NE(page.body.find("data-endpoint=\"http://localhost:"), std::string::npos);
  auto logo = server.Get("/playground/logo.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.Header("Content-Type"), "image/png");
  EXPECT_EQ(server.Get("/playground/missing.js").status, 404);
  // The endpoint is mounted from the rendered files: the guard answers, not a missing route.
  EXPECT_EQ(server.Call("POST", "/graphql", R"({"query":"{ __typename }"})").status, 401);
}

}  // namespace
}  // namespace orv
