// What one GraphQL request may cost the running server: its JSON is read within the nesting
// bound, its fields' calls into the management API, its answer and its run time are bounded,
// its errors keep the server's own addresses to themselves, and GraphQL requests waiting on
// slow calls leave the workers to everyone else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using record::Json;
using test_support::DashboardFixture;
using test_support::HttpReply;

constexpr const char* kSecret = "graphql-bounds-secret";

Json BodyOf(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : Json();
}

std::string Nested(std::size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Two organisations, each with a user who may do everything; keys come from a gateway stub.
class GraphQLBounds : public ::testing::Test {
 protected:
  GraphQLBounds()
      : gateway_(test_support::CannedResponse{.status = 404,
                                              .body = R"({"status":"error","message":"no"})"}),
        server_({.edit =
                     [this](config::Config& c) {
                       c.AdminSecret = kSecret;
                       c.OrvApi.Host = "http://127.0.0.1";
                       c.OrvApi.Port = std::to_string(gateway_.port());
                       c.OrvApi.Secret = "graphql-bounds-gateway";
                     },
                 .flags = {}}) {}

  void SetUp() override {
    org_ = NewOrganisation("Acme");
    key_ = NewUser("ann@acme.test", org_);
    other_key_ = NewUser("cy@other.test", NewOrganisation("Other"));
  }

  std::string NewOrganisation(const std::string& name) {
    auto org = server_.Call("POST", "/admin/organisations/", R"({"owner_name":")" + name + R"("})",
                            {{"admin-auth", kSecret}});
    std::string id = BodyOf(org).value("Meta", "");
    EXPECT_EQ(id.size(), 24u) << org.body;
    return id;
  }

  std::string NewUser(const std::string& email, const std::string& org) {
    auto made = server_.Call("POST", "/admin/users/",
                             R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                 R"(","org_id":")" + org +
                                 R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})",
                             {{"admin-auth", kSecret}});
    std::string key = BodyOf(made).value("Message", "");
    EXPECT_EQ(key.size(), 32u) << made.body;
    return key;
  }

  std::string NewApi(const std::string& name, const std::string& key) {
    Json api = {{"api_definition",
                 {{"name", name},
                  {"auth", {{"auth_header_name", "Authorization"}}},
                  {"proxy",
                   {{"target_url", "http://up.test/"},
                    {"listen_path", "/x" + std::to_string(apis_++) + "/"}}},
                  {"version_data", {{"not_versioned", true}, {"versions", Json::object()}}}}}};
    auto made = server_.Call("POST", "/api/apis/", record::DumpJson(api), {{"Authorization", key}});
    std::string id = BodyOf(made).value("Meta", "");
    EXPECT_FALSE(id.empty()) << made.body;
    return id;
  }

  // A policy whose access rights name `apis`.
  void NewPolicy(const std::vector<std::string>& apis) {
    Json rights = Json::object();
    for (const auto& id : apis)
      rights[id] = {{"api_id", id}, {"api_name", "n"}, {"versions", Json::array({"Default"})}};
    Json policy = {{"name", "Wide"}, {"active", true},  {"state", "active"},      {"rate", 10},
                   {"per", 60},      {"quota_max", -1}, {"access_rights", rights}};
    auto made = server_.Call("POST", "/api/portal/policies/", record::DumpJson(policy),
                             {{"Authorization", key_}});
    ASSERT_EQ(made.status, 200) << made.body;
  }

  HttpReply Post(const std::string& body, const std::string& key) {
    return server_.Call("POST", "/graphql", body, {{"Authorization", key}});
  }

  HttpReply GraphQL(const std::string& query, Json variables = Json::object()) {
    return Post(record::DumpJson(Json{{"query", query}, {"variables", std::move(variables)}}),
                key_);
  }

  test_support::HttpStub gateway_;
  DashboardFixture server_;
  std::string org_;
  std::string key_;
  std::string other_key_;
  int apis_ = 0;
};

// Bodies nested far deeper than the stack of a worker could copy: refused as malformed before
// anything walks them, and the server goes on answering.
TEST_F(GraphQLBounds, JsonNestedBeyondTheBoundIsRefusedWhereverItStands) {
  constexpr std::size_t kDeep = 300'000;  // within the body's bytes
  // The variables need not be declared to be read: the body is one JSON text.
  const std::string query = R"("query":"{ __typename }")";
  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"a list in the variables",
       "{" + query + R"(,"variables":{"v":)" + Nested(kDeep, "[", "1", "]") + "}}", 400},
      {"an object in the variables",
       "{" + query + R"(,"variables":{"v":)" + Nested(kDeep, R"({"a":)", "1", "}") + "}}", 400},
      {"a member the endpoint does not read",
       "{" + query + R"(,"extensions":)" + Nested(kDeep, "[", "", "]") + "}", 400},
      {"just past the bound",
       "{" + query + R"(,"variables":{"v":)" + Nested(199, "[", "", "]") + "}}", 400},
      {"at the bound", "{" + query + R"(,"variables":{"v":)" + Nested(198, "[", "", "]") + "}}",
       200},
      {"brackets inside a text",
       "{" + query + R"(,"variables":{"v":")" + std::string(kDeep, '[') + R"("}})", 200},
  };
  for (const auto& c : cases) {
    HttpReply reply = Post(c.body, key_);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.substr(0, 200);
    ASSERT_EQ(GraphQL("{ __typename }").status, 200) << "after " << c.name;
  }
}

// A body is refused before it is parsed when it is longer than a GraphQL request may be (413,
// as the listener answers a longer body on any route) or holds more values than one may (400):
// a short text of many small values would otherwise parse into a tree tens of times its size.
TEST_F(GraphQLBounds, BodiesPastTheirBytesOrValuesAreRefusedBeforeParsing) {
  const std::string query = R"({"query":"{ __typename }","variables":{"v":)";
  auto empty_lists = [&](std::size_t n) {
    std::string body = query + "[";
    body.reserve(body.size() + 3 * n + 4);
    for (std::size_t i = 0; i < n; ++i) body += i ? ",[]" : "[]";
    return body + "]}}";
  };
  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"12 MB of empty lists", empty_lists(4'000'000), 413},
      {"just over 2 MB of text", query + "\"" + std::string(2 * 1024 * 1024, 'x') + "\"}}", 413},
      {"half a megabyte of empty lists", empty_lists(170'000), 400},
      {"one long text within the bytes", query + "\"" + std::string(1'500'000, 'x') + "\"}}", 200},
      {"within both bounds", empty_lists(90'000), 200},
  };
  for (const auto& c : cases) {
    HttpReply reply = Post(c.body, key_);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.substr(0, 200);
    EXPECT_TRUE(c.status == 200 || reply.body.empty()) << c.name << ": " << reply.body.substr(0, 200);
    ASSERT_EQ(GraphQL("{ __typename }").status, 200) << "after " << c.name;
  }
}

// A query whose fields fan out into calls into the management API, or whose answer grows
// without end, is stopped at a named limit and answered with a GraphQL error; a field's error
// never shows the address its call went to.
TEST_F(GraphQLBounds, CallsAnswerAndErrorsStayWithinTheirLimits) {
  const std::string api = NewApi("Orders", key_);
  std::vector<std::string> rights;
  for (int i = 0; i < 50; ++i) rights.push_back(i == 0 ? api : "missing-api-" + std::to_string(i));
  NewPolicy(rights);
  const std::string long_name_api = NewApi(std::string(100'000, 'n'), key_);

  auto fan_out = [](int aliases) {
    std::string q = "{";
    for (int i = 0; i < aliases; ++i) {
      q += " p" + std::to_string(i) +
           ": policies(query: {page: 1}) { ... on Policies { policies { access_rights_array { api "
           "{ __typename } } } } }";
    }
    return q + " }";
  };
  // A key without policies: each alias of its policy field is a data source to resolve, whose
  // call is never made (its template cannot be filled). So the limit is reached by one call
  // to the management API and 2,000 cheap resolutions, quickly even in a sanitizer build.
  gateway_.On("GET", "/orv/keys/bare",
              {.body = R"({"org_id":")" + org_ + R"(","apply_policies":[]})"});
  std::string many_sources = "{ key(query: {key: \"bare\"}) { ... on KeyData { data {";
  for (int i = 0; i < 2000; ++i)
    many_sources += " a" + std::to_string(i) + ":apply_policies_data{id}";
  many_sources += " } } } }";
  std::string wide_answer = "query($id: String!) { api(id: $id) { ... on ApiDefinition {";
  for (int i = 0; i < 200; ++i) wide_answer += " n" + std::to_string(i) + ": name";
  wide_answer += " } } }";

  struct Case {
    std::string name;
    std::string query;
    Json variables;
    std::string error;  // the start of the first error's message; empty: no error at all
  };
  const std::vector<Case> cases = {
      {"a fan-out within the call limit", fan_out(2), Json::object(), ""},
      {"one data-source resolution past the limit", many_sources, Json::object(),
       "The query needs more than 2000 data-source calls"},
      {"an answer past the size limit",
       wide_answer,
       {{"id", long_name_api}},
       "The answer would be longer than"},
  };
  for (const auto& c : cases) {
    HttpReply reply = GraphQL(c.query, c.variables);
    EXPECT_EQ(reply.status, 200) << c.name << ": " << reply.body.substr(0, 300);
    Json result = BodyOf(reply);
    if (c.error.empty()) {
      EXPECT_FALSE(result.contains("errors")) << c.name << ": " << reply.body.substr(0, 300);
      EXPECT_EQ(result["data"]["p0"]["policies"][0]["access_rights_array"].size(), 50u) << c.name;
      continue;
    }
    EXPECT_TRUE(result["data"].is_null()) << c.name << ": " << reply.body.substr(0, 300);
    EXPECT_EQ(result["errors"].size(), 1u) << c.name << ": " << reply.body.substr(0, 300);
    const Json& errors = result["errors"];
    const std::string first =
        errors.is_array() && !errors.empty() ? errors[0].value("message", "") : "";
    EXPECT_TRUE(first.starts_with(c.error)) << c.name << ": " << first;
  }

  // A path the management API does not route answers no JSON: the error says so, without the
  // address of the call.
  HttpReply unrouted =
      GraphQL("query($id: String!) { api(id: $id) { __typename } }", {{"id", "../../users/"}});
  ASSERT_EQ(unrouted.status, 200) << unrouted.body;
  Json field_errors = BodyOf(unrouted)["errors"];
  ASSERT_TRUE(field_errors.is_array() && !field_errors.empty()) << unrouted.body;
  const std::string message = field_errors[0].value("message", "");
  EXPECT_NE(message.find("status 404"), std::string::npos) << message;
  for (const char* address : {"http", "localhost", "/api/", "users"}) {
    EXPECT_EQ(message.find(address), std::string::npos) << address << " in " << message;
  }
}

// GraphQL requests held up by a slow gateway do not take the workers from other requests:
// another organisation's API list is answered while every one of them still waits.
TEST_F(GraphQLBounds, WaitingQueriesLeaveTheWorkersToOtherRequests) {
  NewApi("Theirs", other_key_);
  gateway_.On(
      "GET", "/orv/keys/slow",
      {.body = R"({"org_id":")" + org_ + R"(","alias":"slow"})", .delay = std::chrono::seconds(5)});
  // More than the server's workers (at most 64) at once.
  constexpr int kQueries = 72;
  std::atomic<int> answered{0};
  std::vector<HttpReply> replies(kQueries);
  std::vector<std::thread> clients;
  for (int i = 0; i < kQueries; ++i) {
    clients.emplace_back([&, i] {
      replies[i] = GraphQL("{ key(query: {key: \"slow\"}) { __typename } }");
      answered.fetch_add(1);
    });
  }
  // Every query has reached the gateway or waits its turn before it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (gateway_.Hits("/orv/keys/slow") == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  HttpReply theirs = server_.Call("GET", "/api/apis/", "", {{"Authorization", other_key_}});
  const int answered_before = answered.load();
  // The rest need not wait as long.
  gateway_.On("GET", "/orv/keys/slow", {.body = R"({"org_id":")" + org_ + R"(","alias":"slow"})"});
  for (auto& c : clients) c.join();
  EXPECT_EQ(theirs.status, 200) << theirs.body;
  EXPECT_EQ(BodyOf(theirs)["apis"].size(), 1u) << theirs.body;
  EXPECT_EQ(answered_before, 0) << "the API list waited for GraphQL requests to end";
  for (const auto& reply : replies) {
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(BodyOf(reply)["data"]["key"]["__typename"], "KeyData") << reply.body;
  }
}

// Queries of 300 aliases, each field a call or a few, from several clients at once while the
// routes (and with them the GraphQL endpoint) are built anew again and again: every answer
// comes whole. (The shape under which a server once ended without a word; run it under the
// sanitizer builds.)
TEST_F(GraphQLBounds, ThreeHundredAliasQueriesAnswerInFull) {
  const std::string api = NewApi("Orders", key_);
  NewPolicy({api});
  gateway_.On("GET", "/orv/keys/wide",
              {.body = R"({"org_id":")" + org_ + R"(","alias":"w","apply_policies":[]})"});
  auto aliases = [](const std::string& field) {
    std::string q = "{";
    for (int i = 0; i < 300; ++i) q += " a" + std::to_string(i) + ": " + field;
    return q + " }";
  };
  struct Case {
    std::string name;
    std::string query;
    std::string check;  // a member of every alias's value that must not be null
  };
  const std::vector<Case> cases = {
      {"API lists",
       aliases(
           "apis(query: {page: 1}) { ... on ApiDefinitions { apis { api_id name } total_pages } }"),
       "total_pages"},
      {"policies with the APIs they name",
       aliases("policies(query: {page: 1}) { ... on Policies { policies { name access_rights_array "
               "{ api { "
               "__typename } } } } }"),
       "policies"},
      {"keys from the gateway",
       aliases("key(query: {key: \"wide\"}) { ... on KeyData { key_id data { apply_policies_data { "
               "name } } } }"),
       "key_id"},
  };
  for (const auto& c : cases) {
    constexpr int kClients = 2;
    std::vector<HttpReply> replies(kClients);
    std::vector<std::thread> clients;
    std::atomic<int> running{kClients};
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        replies[i] = GraphQL(c.query);
        running.fetch_sub(1);
      });
    }
    int rebuilds = 0;
    while (running.load() > 0 || rebuilds == 0) {
      const int reloaded =
          server_.Call("GET", "/admin/system/reload", "", {{"admin-auth", kSecret}}).status;
      EXPECT_EQ(reloaded, 200);
      if (reloaded != 200) break;
      ++rebuilds;
    }
    for (auto& t : clients) t.join();
    for (const auto& reply : replies) {
      ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body.substr(0, 300);
      Json result = BodyOf(reply);
      EXPECT_FALSE(result.contains("errors")) << c.name << ": " << result["errors"];
      ASSERT_EQ(result["data"].size(), 300u) << c.name;
      for (const auto& [alias, value] : result["data"].items()) {
        ASSERT_FALSE(value[c.check].is_null()) << c.name << " " << alias << ": " << value;
      }
    }
  }
}

}  // namespace ORV_FILE_NAMESPACE
}  // namespace orv
