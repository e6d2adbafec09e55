/*
 * Runs whole queries through an engine whose sources all share one stub transport, and checks both
 * ends: what the client gets and what the upstream was sent. The fixture plans the schema,
 * registers the source kinds and builds the handler before each test; a test then sets the stub's
 * answers, calls Run, and reads the calls the stub kept. The last test leaves the engine out and
 * asks the factory directly which configurations it accepts.
 */
#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/graphql_source.hpp"
#include "platform/graphql/http_json_source.hpp"

namespace orv::platform::graphql {
namespace {

// Result is a union, so a search needs "__typename" to tell its members apart. User holds fields
// of three sorts: ones read from the upstream's answer, one read under another name, and ones with
// a source of their own.
constexpr const char* kSchema = R"(
type Query { user(id: ID!): User search(text: String, kind: Kind = BOOK): [Result] }
type Mutation { rename(id: ID!, name: String!): User }
type User { id: ID! name: String age: Int friends(first: Int): [User] reviews: [Review] total: Int bio: Bio }
type Bio { text: String }
type Review { stars: Int }
type Book { title: String }
union Result = User | Book
enum Kind { BOOK USER }
)";

// A GraphQL server and a REST server in one: answers each URL from a table and keeps every call.
class UpstreamStub final : public HttpTransport {
 public:
  // Keyed by the exact URL after the templates are filled; a URL that is not in the table makes
  // the call fail.
  std::map<std::string, HttpAnswer> answers;
  // Mutable because the transport interface makes Send const, while the stub has to record.
  mutable std::vector<HttpCall> calls;

  Result<HttpAnswer> Send(const HttpCall& call) const override {
    calls.push_back(call);
    auto it = answers.find(call.url);
    // The text holds the URL on purpose of the check: the failure case below expects a message
    // without it.
    if (it == answers.end()) return std::unexpected(Error("connection refused to " + call.url));
    return it->second;
  }
  // The body of the last call made to `url`, as JSON.
  Json LastBodyTo(const std::string& url) const {
    // Searches from the newest call back and passes over calls without a body; gives null when
    // none is found.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->url == url && it->body) return record::ParseJsonOrThrow<Json>(*it->body);
    }
    return Json();
  }
};

FieldConfiguration GraphQLField(std::string type, std::string field, Json config) {
  return {std::move(type), std::move(field), FieldMapping{}, "GraphQLDataSource", JsonText(config)};
}

// Each test gets a fresh stub and handler, so answers and calls do not carry over from one test to
// the next.
class GraphQLSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // The header's value comes from the client's request, so the token in request_ should reach
    // the upstream.
    const Json upstream = {
        {"url", "http://up/graphql"},
        {"headers", Json::array({{{"key", "Authorization"},
                                  {"value", "{{ .request.headers.Authorization }}"}}})}};
    // Root fields are configured under the operation's name, others under their type. "reviews"
    // builds its URL from the parent's id, "total" has no source and is read from the member
    // "count", and "bio" goes to a GraphQL server of its own.
    std::vector<FieldConfiguration> configs = {
        GraphQLField("query", "user", upstream),
        GraphQLField("query", "search", upstream),
        GraphQLField("mutation", "rename", upstream),
        {"User", "reviews", FieldMapping{}, "HttpJsonDataSource",
         JsonText(Json{{"url", "http://rest/reviews/{{ .object.id }}"}})},
        {"User", "total", FieldMapping{false, "count"}, "", ""},
        GraphQLField("User", "bio", {{"url", "http://bio/graphql"}}),
    };
    auto planner = Planner::Create(kSchema, configs);
    // A fatal failure in SetUp keeps the test body from running, so no test uses a null handler_.
    ASSERT_TRUE(planner) << planner.error().message;
    DataSourceRegistry kinds;
    // Both kinds get the same stub, which puts the REST and the GraphQL calls in one list in the
    // order they were made.
    ASSERT_TRUE(kinds.Register("GraphQLDataSource", GraphQLDataSourceFactory(stub_)));
    ASSERT_TRUE(kinds.Register("HttpJsonDataSource", HttpJsonDataSourceFactory(stub_)));
    auto handler = ExecutionHandler::Create(*planner, kinds, {});
    ASSERT_TRUE(handler) << handler.error().message;
    handler_ = *handler;
  }

  // Expects kOk even when a source fails, as such errors are part of the result. The check is an
  // EXPECT because the fatal ASSERT cannot be used in a function that returns a value.
  Json Run(const std::string& query, Json variables = Json::object()) {
    ExecutionOutcome outcome = handler_->Execute({query, "", std::move(variables)}, request_);
    EXPECT_EQ(outcome.kind, ExecutionOutcome::Kind::kOk)
        << (outcome.errors.empty() ? "" : outcome.errors[0]);
    return outcome.result;
  }

  std::shared_ptr<UpstreamStub> stub_ = std::make_shared<UpstreamStub>();
  std::shared_ptr<const ExecutionHandler> handler_;
  Json request_ = {{"headers", {{"Authorization", "Bearer t"}}}};
};

// In the first case $s is false, so "other" is dropped before anything is forwarded, and $s is
// neither declared nor passed. In the last case @skip stands inside the forwarded field, so the
// directive and $s both go on to the upstream. There "id" is asked for only because the URL of
// "reviews" reads it, and it does not show in the result.
TEST_F(GraphQLSource, ForwardsTheFieldsSubQueryAndReadsItsAnswer) {
  struct Case {
    std::string name, query;
    Json variables;
    // Written as the upstream would reply to the forwarded query, so it has "count" where the
    // client asked for "total", and "__typename" where the client did not ask for it.
    std::string upstream_answer;
    std::string forwarded;  // the query the upstream gets
    Json forwarded_variables;
    std::string result;
  } cases[] = {
      {"variables used are declared, fragments spread in place, aliases dropped",
       "query Q($id: ID!, $s: Boolean!) { me: user(id: $id) { name ...F } "
       "other: user(id: 9) @include(if: $s) { id } } "
       "fragment F on User { age friends(first: 2) { name } }",
       {{"id", "7"}, {"s", false}},
       R"({"data":{"user":{"name":"Ann","age":41,"friends":[{"name":"Bo"}]}}})",
       "query($id: ID!) { user(id: $id) { name ... on User { age friends(first: 2) { name } } } }",
       {{"id", "7"}},
       R"({"data":{"me":{"name":"Ann","age":41,"friends":[{"name":"Bo"}]}}})"},
      {"a field with a source of its own is left out, a renamed one asked under its member",
       R"({ user(id: "1") { id total reviews { stars } } })", Json::object(),
       R"({"data":{"user":{"id":"1","count":3}}})",
       R"(query { user(id: "1") { id count: total } })", Json::object(),
       R"({"data":{"user":{"id":"1","total":3,"reviews":[{"stars":5}]}}})"},
      {"an abstract type asks for __typename",
       R"(query($k: Kind) { search(text: "x\"y", kind: $k) { ... on Book { title } } })",
       {{"k", "USER"}},
       R"({"data":{"search":[{"__typename":"Book","title":"T"},{"__typename":"User"}]}})",
       R"(query($k: Kind) { search(text: "x\"y", kind: $k) { __typename ... on Book { title } } })",
       {{"k", "USER"}},
       R"({"data":{"search":[{"title":"T"},{}]}})"},
      {"a mutation stays a mutation; a field below it goes as a query (checked below)",
       "mutation M($n: String!) { rename(id: 1, name: $n) { name bio { text } } }",
       {{"n", "Zed"}},
       R"({"data":{"rename":{"name":"Zed"}}})",
       "mutation($n: String!) { rename(id: 1, name: $n) { name } }",
       {{"n", "Zed"}},
       R"({"data":{"rename":{"name":"Zed","bio":{"text":"hi"}}}})"},
      {"a source left out gets the parent's members its call reads; skip goes on",
       "query($s: Boolean!) { user(id: 2) { reviews { stars } name @skip(if: $s) } }",
       {{"s", true}},
       R"({"data":{"user":{"id":"2"}}})",
       "query($s: Boolean!) { user(id: 2) { name @skip(if: $s) id } }",
       {{"s", true}},
       R"({"data":{"user":{"reviews":[{"stars":4}]}}})"},
  };
  // The number in the URL is the id of the user that the upstream returned: 1 in the second case,
  // 2 in the last.
  stub_->answers["http://rest/reviews/1"] = {200, R"([{"stars":5}])"};
  stub_->answers["http://rest/reviews/2"] = {200, R"([{"stars":4}])"};
  stub_->answers["http://bio/graphql"] = {200, R"({"data":{"bio":{"text":"hi"}}})"};
  for (const auto& c : cases) {
    // Replaced in each round, since the cases share one upstream URL.
    stub_->answers["http://up/graphql"] = {200, c.upstream_answer};
    Json result = Run(c.query, c.variables);
    EXPECT_EQ(result, record::ParseJsonOrThrow<Json>(c.result))
        << c.name << ": " << JsonText(result);
    // Calls pile up over the rounds, so the last one to this URL belongs to the present case.
    Json sent = stub_->LastBodyTo("http://up/graphql");
    EXPECT_EQ(sent["query"], c.forwarded) << c.name;
    EXPECT_EQ(sent["variables"], c.forwarded_variables) << c.name;
  }
  // Only the mutation case selects "bio". Although it stands below a mutation it is sent as a
  // query, and $n is left out because "bio" does not use it.
  EXPECT_EQ(stub_->LastBodyTo("http://bio/graphql"),
            record::ParseJsonOrThrow<Json>(R"({"query":"query { bio { text } }","variables":{}})"));
  // The first call of the first case. The configured header comes before the content type, which
  // the source appends.
  const HttpCall& call = stub_->calls.front();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Authorization", "Bearer t"}, {"Content-Type", "application/json"}}));
}

// The client's alias takes the place of the upstream's root field: ["user","friends",0] comes back
// as ["p","friends",0]. The location is where the field starts in the client's query, column 3 in
// "{ p: user", and is the same in every case.
TEST_F(GraphQLSource, TheUpstreamsErrorsAndFailuresAreReportedAtTheField) {
  struct Case {
    std::string name;
    std::optional<HttpAnswer> answer;  // none: the call fails
    std::string result;
  } cases[] = {
      {"errors with a path below the field and extensions",
       HttpAnswer{
           200,
           R"({"data":{"user":{"name":"Ann","friends":[null]}},)"
           R"("errors":[{"message":"gone","path":["user","friends",0],"extensions":{"code":"GONE"}}]})"},
       R"({"data":{"p":{"name":"Ann","friends":[null]}},"errors":[{"message":"gone",)"
       R"("locations":[{"line":1,"column":3}],"path":["p","friends",0],"extensions":{"code":"GONE"}}]})"},
      {"no data, an error without a path",
       HttpAnswer{400, R"({"data":null,"errors":[{"message":"bad"},{"nothing":1}]})"},
       R"({"data":{"p":null},"errors":[{"message":"bad","locations":[{"line":1,"column":3}],"path":["p"]},)"
       R"({"message":"The data source reported an error.","locations":[{"line":1,"column":3}],"path":["p"]}]})"},
      {"not JSON", HttpAnswer{502, "<html>bad gateway</html>"},
       R"({"data":{"p":null},"errors":[{"message":"The data source's answer (status 502) is not JSON.",)"
       R"("locations":[{"line":1,"column":3}],"path":["p"]}]})"},
      {"JSON but no GraphQL response", HttpAnswer{404, R"({"message":"no route"})"},
       R"({"data":{"p":null},"errors":[{"message":"The data source's answer (status 404) is not a GraphQL response.",)"
       R"("locations":[{"line":1,"column":3}],"path":["p"]}]})"},
      {"the call fails", std::nullopt,
       R"({"data":{"p":null},"errors":[{"message":"The data source could not be called.",)"
       R"("locations":[{"line":1,"column":3}],"path":["p"]}]})"},
  };
  for (const auto& c : cases) {
    // Removes the answer of the case before, so that a case without one makes the stub refuse the
    // call.
    stub_->answers.erase("http://up/graphql");
    if (c.answer) stub_->answers["http://up/graphql"] = *c.answer;
    Json result = Run("{ p: user(id: 1) { name friends { name } } }");
    EXPECT_EQ(result, record::ParseJsonOrThrow<Json>(c.result))
        << c.name << ": " << JsonText(result);
  }
}

TEST_F(GraphQLSource, ConfigurationIsChecked) {
  auto factory = GraphQLDataSourceFactory(stub_);
  EXPECT_FALSE(factory("not json"));
  EXPECT_FALSE(factory("{}"));  // no url
  // Templates are read when the source is made, so an unknown name in one is refused before any
  // request.
  EXPECT_FALSE(factory(R"({"url":"http://x/{{ .nope }}"})"));
  // Headers have to be a list of key and value pairs, not an object.
  EXPECT_FALSE(factory(R"({"url":"http://x","headers":{"a":"b"}})"));
  // The scheme does not matter to the factory.
  EXPECT_TRUE(factory(R"({"url":"orv://inner/graphql","method":"POST"})"));
}

}  // namespace
}  // namespace orv::platform::graphql
