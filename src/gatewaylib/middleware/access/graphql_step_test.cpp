/*
 * Drives the GraphQL step, and the rights check that depends on it, with literal JSON bodies
 * against a small schema. Each run keeps request, response, context and outcome together, so a
 * test can look at all four. A run can be handed on to a second step, which then sees the context
 * the first one filled, as in a chain of steps.
 */
#include "gatewaylib/middleware/access/graphql_step.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/middleware/access/key_state.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"

namespace orv::gatewaylib::middleware::access {
namespace {

using test_support::CaseCode;

using record::Json;
using test_support::MakeRequest;

// The field "secret" is valid in the schema, so only the key's restrictions can refuse it.
constexpr std::string_view kGraphQLSchema =
    "type Query { user(id: ID): User } type User { id: ID  name: String  secret: String }";

std::shared_ptr<ApiContext> GraphQLApi(std::string_view schema = kGraphQLSchema) {
  return test_support::ApiWith(Json::object(), Json::object(),
                               {{"graphql", {{"enabled", true}, {"schema", schema}}}});
}

struct Served {
  platform::http::Request request;
  platform::http::Response response;
  ctx::RequestContext context;
  Outcome outcome;
};

// With `after`, the earlier run's context is kept while request and response are replaced. The
// second step therefore sees what the first one stored, but an unwritten response.
std::unique_ptr<Served> Post(Middleware& step, const ApiContext& api, std::string body,
                             std::unique_ptr<Served> after = nullptr) {
  auto run = after ? std::move(after) : std::make_unique<Served>();
  run->request = MakeRequest("POST", "/api/", {}, std::move(body));
  run->response = platform::http::Response();
  Exchange x{run->request, run->response, run->context, api};
  run->outcome = step.ProcessRequest(x, Json());
  return run;
}

TEST(GraphQLStep, RefusesWhatIsNotAValidRequestAndKeepsWhatItParsed) {
  auto api = GraphQLApi();
  GraphQLMiddleware step;
  struct Case {
    std::string body;
    int code;             // kAnsweredCode: the GraphQL error document, 400
    std::string message;  // the error handler's message, or a text the document holds
    bool kept;            // the request is in the context for the later steps
  } cases[] = {
      {R"({"query":"{ user(id: 1) { name } }"})", 200, "", true},
      {"", 400, "the GraphQL request body is empty", false},
      {"not json", 400, "the GraphQL request body is not JSON", false},
      {R"({"query": 5})", 400, "\"query\" is not a string", false},
      {R"({"query":"{ user { nope } }"})", kAnsweredCode, "Cannot query field", true},
      {R"({"query":"{ user { "})", kAnsweredCode, "Syntax Error", true},
      {R"({"query":"query A { user { id } } query B { user { id } }"})", kAnsweredCode,
       "Must provide operation name", true},
      {R"({"query":"query A { user { id } }","operationName":"A","variables":{"x":1}})", 200, "",
       true},
      {R"({"query":"{ user { id } }","variables":[1]})", 400, "\"variables\" is not an object",
       false},
      {R"({"query":"{ user { id } }","operationName":"B"})", kAnsweredCode, "Unknown operation", true},
      // Nested past what the parser follows: refused, not recursed into.
      {R"({"query":")" + std::string(5000, '{') + R"("})", kAnsweredCode, "Syntax Error", true},
  };
  for (const auto& c : cases) {
    auto run = Post(step, *api, c.body);
    EXPECT_EQ(CaseCode(run->outcome), c.code) << c.body;
    // A plain 400 carries its text in the outcome's error. An answered case leaves it in the
    // response body, where a part of the first error's message is looked for.
    if (c.code == 400) {
      EXPECT_EQ(run->outcome.error.value_or(""), c.message) << c.body;
    }
    if (c.code == kAnsweredCode) {
      EXPECT_EQ(run->response.Status(), 400);
      EXPECT_EQ(run->response.Header().Get("Content-Type"), "application/json");
      Json document = Json::parse(run->response.Body());
      ASSERT_TRUE(document["errors"].is_array()) << c.body;
      EXPECT_NE(document["errors"][0]["message"].get<std::string>().find(c.message),
                std::string::npos)
          << run->response.Body();
    }
    // Separates the two kinds of refusal: a body that could not be decoded leaves nothing in the
    // context, while a faulty document still does.
    EXPECT_EQ(run->context.ctxGetGraphQLRequest() != nullptr, c.kept) << c.body;
  }
  // Index 7 is the case with operationName "A" and variables {"x":1}; a case inserted before it
  // shifts the index.
  auto named = Post(step, *api, cases[7].body);
  const auto& kept = named->context.ctxGetGraphQLRequest();
  ASSERT_TRUE(kept && kept->Document);
  EXPECT_EQ(kept->OperationName, "A");
  EXPECT_EQ(kept->Variables, (Json{{"x", 1}}));
  // The body stays for the upstream.
  EXPECT_EQ(named->request.body, cases[7].body);
}

TEST(GraphQLStep, ApiWhoseSchemaDoesNotParseRefusesEveryRequest) {
  auto api = GraphQLApi("type Query {");
  // The API still gets a spec; the broken schema shows only when a request arrives.
  ASSERT_NE(api->spec, nullptr);
  GraphQLMiddleware step;
  // The query would be valid under the usual schema, so the 500 comes from the missing schema and
  // not from the body.
  auto run = Post(step, *api, R"({"query":"{ user { id } }"})");
  EXPECT_EQ(CaseCode(run->outcome), 500);
  EXPECT_EQ(run->outcome.error.value_or(""), "there was a problem proxying the request");
}

TEST(GraphQLRights, RestrictedFieldsAreRefusedWithTheErrorDocument) {
  auto api = GraphQLApi();
  GraphQLMiddleware parse;
  GranularAccess rights;
  auto session = std::make_shared<user::SessionState>();
  // GranularAccess looks this entry up by the API's id. If "a" were not that id, no right would be
  // found and the queries for "secret" would pass.
  session->AccessRights["a"].RestrictedTypes.push_back({"User", {"secret"}});
  struct Case {
    std::string query;
    int code;
  } cases[] = {
      {"{ user { name } }", 200},
      {"{ user { secret } }", kAnsweredCode},
      {"{ user { ...F } } fragment F on User { secret }", kAnsweredCode},
  };
  for (const auto& c : cases) {
    auto run = std::make_unique<Served>();
    // The session has to be set before the first step runs, because both steps share this run's
    // context.
    ASSERT_TRUE(run->context.SetSession(session, "key-1", false));
    run = Post(parse, *api, Json{{"query", c.query}}.dump(), std::move(run));
    // The parsing step accepts all three queries, so a later refusal is the work of the rights
    // check. The third reaches "secret" through a fragment.
    ASSERT_EQ(CaseCode(run->outcome), 200) << c.query;
    // The empty body shows that the rights are judged from the request in the context, not read
    // again.
    run = Post(rights, *api, "", std::move(run));
    EXPECT_EQ(CaseCode(run->outcome), c.code) << c.query;
    if (c.code == kAnsweredCode) {
      EXPECT_EQ(run->response.Status(), 400);
      Json document = Json::parse(run->response.Body());
      ASSERT_EQ(document["errors"].size(), 1u) << run->response.Body();
      EXPECT_EQ(document["errors"][0]["message"], "field: secret is restricted on type: User");
      EXPECT_EQ(document["errors"][0]["locations"][0]["line"], 1);
    }
  }
  // Without the GraphQL step's result the rights cannot be told: refused, never passed.
  auto unparsed = std::make_unique<Served>();
  ASSERT_TRUE(unparsed->context.SetSession(session, "key-1", false));
  // The session does restrict a type, so the check cannot return early and meets the absent
  // request.
  unparsed = Post(rights, *api, "", std::move(unparsed));
  EXPECT_EQ(CaseCode(unparsed->outcome), 500);
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::access
