/*
 * Runs whole GraphQL operations through a planner, a source registry and an execution handler,
 * with a fake transport in place of the network. The Engine fixture plans its field configurations
 * over the fixture schema, registers two source kinds and builds a handler from both. Its tests
 * put answers under URLs, run a query, then check the result and the recorded calls. As answers
 * are found by the filled URL, a wrong template value shows up as a refused call. The tests
 * outside the fixture build their own planner and registry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/record/json_text.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/http_json_source.hpp"
#include "platform/graphql/limits.hpp"
#include "platform/graphql/testdata/fixture_schema.hpp"

namespace orv::platform::graphql {
namespace {

// Answers calls from a table of URL to (status, body) and remembers every call.
class FakeTransport final : public HttpTransport {
 public:
  std::map<std::string, HttpAnswer> answers;
  mutable std::vector<HttpCall> calls;
  std::chrono::milliseconds delay{0};  // each call takes this long

  // The call is recorded before the lookup, so a refused URL still counts. The match is on the
  // exact text, so a test must key its answer by the URL as filled and encoded.
  Result<HttpAnswer> Send(const HttpCall& call) const override {
    calls.push_back(call);
    std::this_thread::sleep_for(delay);
    auto it = answers.find(call.url);
    if (it == answers.end()) return std::unexpected(Error("connection refused", ErrorKind::kUnavailable));
    return it->second;
  }
};

// With the default mapping the answer body itself is the field's value, as for person; people
// passes a mapping that takes it from the member Data.
FieldConfiguration HttpField(std::string type, std::string field, Json config,
                             std::optional<FieldMapping> mapping = FieldMapping{}) {
  return {std::move(type), std::move(field), std::move(mapping), "HttpJsonDataSource", JsonText(config)};
}

// The HTTP factory shares transport_ with the test, so answers added after SetUp are still seen,
// and the calls made can be read back.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    transport_ = std::make_shared<FakeTransport>();
    std::vector<FieldConfiguration> configs = {
        {"query", "__schema", std::nullopt, "SchemaDataSource", "{}"},
        HttpField("query", "person",
                  {{"url", "http://h/people/{{ .arguments.id }}?q={{ .arguments.id }}"},
                   {"method", "GET"},
                   {"headers", Json::array({{{"key", "Authorization"}, {"value", "{{ .request.headers.Authorization }}"}}})},
                   {"default_type_name", "Failure"},
                   {"status_code_type_name_mappings", Json::array({{{"status_code", 200}, {"type_name", "Person"}}})}}),
        HttpField("Person", "friends",
                  {{"url", "http://h/people/{{ .object.id }}/friends?first={{ .arguments.first }}"}}),
        HttpField("query", "people", {{"url", "http://h/search?ids={{ ids .arguments.filter.name }}"}},
                  FieldMapping{false, "Data"}),
        HttpField("mutation", "rename",
                  {{"url", "http://h/people/{{ .arguments.id }}"},
                   {"method", "PUT"},
                   {"body", "{{ .arguments }}"}}),
        {"Robot", "serial", FieldMapping{false, "serial_no"}, "", ""},
    };
    // The order matters: HandlerWithin reads planner_, kinds_ and directives_, so these must be
    // filled before handler_ is built.
    auto planner = Planner::Create(testing::FixtureSchema(), configs);
    ASSERT_TRUE(planner) << planner.error().message;
    planner_ = *planner;
    ASSERT_TRUE(kinds_.Register("SchemaDataSource", SchemaDataSourceFactory()));
    ASSERT_TRUE(kinds_.Register("HttpJsonDataSource", HttpJsonDataSourceFactory(transport_)));
    // ids fails on empty text, which is what an absent value gives, and on the text null, which is
    // how a JSON null arrives. Its last member is false, so in a URL the output is still
    // percent-encoded.
    directives_ = {
        {"ids",
         [](std::string_view input) -> Result<std::string> {
           if (input.empty() || input == "null") return std::unexpected(Error("no ids"));
           return std::string(input);
         },
         false},
    };
    handler_ = HandlerWithin({});
    ASSERT_TRUE(handler_);
  }

  std::shared_ptr<const ExecutionHandler> HandlerWithin(ExecutionLimits limits) {
    auto handler = ExecutionHandler::Create(planner_, kinds_, directives_, limits);
    EXPECT_TRUE(handler) << handler.error().message;
    return handler ? *handler : nullptr;
  }

  // kOk means that the operation was executed, not that each field succeeded. Field failures come
  // back in the errors member of the result, so tests of failing fields use this helper too.
  Json Run(const std::string& query, Json variables = Json::object()) {
    GraphQLRequest request;
    request.query = query;
    request.variables = std::move(variables);
    ExecutionOutcome outcome = handler_->Execute(request, request_);
    EXPECT_EQ(outcome.kind, ExecutionOutcome::Kind::kOk) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    return outcome.result;
  }

  std::shared_ptr<FakeTransport> transport_;
  std::shared_ptr<const Planner> planner_;
  DataSourceRegistry kinds_;
  TemplateDirectives directives_;
  std::shared_ptr<const ExecutionHandler> handler_;
  Json request_ = {{"headers", {{"Authorization", "secret-token"}}}};
};

// The status picks the union member: 200 is mapped to Person, while 403 has no mapping, so the
// default type Failure applies. The id is given once as a string and once as a number, and both
// reach the URL as plain digits.
TEST_F(Engine, UnionMemberFollowsTheAnswerStatus) {
  transport_->answers["http://h/people/1?q=1"] = {200, R"({"id":"1","name":"Ann","age":41,"favourite":"GREEN"})"};
  transport_->answers["http://h/people/2?q=2"] = {403, R"({"message":"Forbidden","status":"error"})"};
  const char* query =
      "query($id: ID!) { person(id: $id) { __typename ... on Person { name age favourite } "
      "... on Failure { message } } }";
  EXPECT_EQ(Run(query, {{"id", "1"}})["data"],
            record::ParseJsonOrThrow<Json>(
                R"({"person":{"__typename":"Person","name":"Ann","age":41,"favourite":"GREEN"}})"));
  EXPECT_EQ(Run(query, {{"id", 2}})["data"],
            record::ParseJsonOrThrow<Json>(
                R"({"person":{"__typename":"Failure","message":"Forbidden"}})"));
  ASSERT_EQ(transport_->calls.size(), 2u);
  EXPECT_EQ(transport_->calls[0].method, "GET");
  EXPECT_EQ(transport_->calls[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "secret-token"}}));
}

// The friends URL takes its id from the parent value, not from the argument: person(id: 1) answers
// with id 7, so the call goes to /people/7, although the query never asks for the person's id.
// With no first given the URL carries the default 10; f2 overrides it with 2.
TEST_F(Engine, NestedSourcesReadTheParentAndArgumentDefaults) {
  transport_->answers["http://h/people/1?q=1"] = {200, R"({"id":"7","name":"Ann"})"};
  transport_->answers["http://h/people/7/friends?first=10"] = {200, R"([{"id":"8","name":"Bo"},null])"};
  Json result = Run("{ person(id: 1) { ... on Person { friends { name } f2: friends(first: 2) { id } } } }");
  EXPECT_EQ(result["data"]["person"]["friends"],
            record::ParseJsonOrThrow<Json>(R"([{"name":"Bo"},null])"));
  // The second call's URL is not answered: that field gets no data and an error says why.
  EXPECT_TRUE(result["data"]["person"]["f2"].is_null());
  // The null inside the first friends list is a permitted item and adds no error. The path names
  // the alias f2, not the field.
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_EQ(result["errors"][0]["path"], record::ParseJsonOrThrow<Json>(R"(["person","f2"])"));
}

// An operation that would go past a limit stops there: no further call is made, and the answer
// is that limit's error alone, without the data gathered so far.
TEST_F(Engine, OperationsStopAtTheirLimits) {
  transport_->answers["http://h/people/1?q=1"] = {200, R"({"id":"7","name":"Ann"})"};
  transport_->answers["http://h/people/7/friends?first=10"] = {200,
                                                               R"([{"name":"Bo"},{"name":"Cy"}])"};
  // Four calls, one after the other; the data counts as 80 bytes.
  const std::string query =
      "{ a: person(id: 1) { ... on Person { friends { name } } } "
      "b: person(id: 1) { ... on Person { friends { name } } } }";
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    ExecutionLimits limits;
    milliseconds delay;  // of each call
    std::string error;   // empty: the whole answer
    std::size_t calls;   // made at most
  };
  // The limits are inclusive: 4 calls and 80 bytes pass, and lowering either by one fails. Each
  // failing case tightens one limit alone, so the message shows which one was hit.
  const std::vector<Case> cases = {
      {"within every limit", {4, milliseconds(60'000), 80}, milliseconds(0), "", 4},
      {"one call too many",
       {3, milliseconds(60'000), 80},
       milliseconds(0),
       "The query needs more than 3 data-source calls.",
       3},
      {"one byte too many",
       {4, milliseconds(60'000), 79},
       milliseconds(0),
       "The answer would be longer than 79 bytes.",
       4},
      // The third call could start no sooner than 200 ms in.
      {"out of time",
       {4, milliseconds(150), 80},
       milliseconds(100),
       "The query ran longer than 0.15 s.",
       2},
  };
  for (const auto& c : cases) {
    transport_->calls.clear();
    transport_->delay = c.delay;
    GraphQLRequest request;
    request.query = query;
    ExecutionOutcome outcome = HandlerWithin(c.limits)->Execute(request, request_);
    ASSERT_EQ(outcome.kind, ExecutionOutcome::Kind::kOk) << c.name;
    // Failing cases get only an upper bound, because on a slow machine the time may run out before
    // the second call. The complete answer needs exactly four: both person fields have the same
    // URL and are still fetched separately.
    EXPECT_LE(transport_->calls.size(), c.calls) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(transport_->calls.size(), c.calls) << c.name;
      EXPECT_EQ(outcome.result["data"]["b"]["friends"][1]["name"], "Cy")
          << c.name << " " << JsonText(outcome.result);
      EXPECT_FALSE(outcome.result.contains("errors")) << c.name;
      continue;
    }
    EXPECT_EQ(
        JsonText(outcome.result),
        JsonText(Json{{"data", nullptr}, {"errors", Json::array({Json{{"message", c.error}}})}}))
        << c.name;
  }
}

TEST_F(Engine, ValuesWrittenIntoAddressesCannotChangeTheirShape) {
  // In the path / and ? are encoded while & and = stay; in the query it is the other way round,
  // and # and the space are encoded in both. No answer is set up, so the field fails, but its URL
  // has been recorded.
  Run("{ person(id: \"a/b?c#d&e=f g\") { __typename } }");
  ASSERT_EQ(transport_->calls.size(), 1u);
  EXPECT_EQ(transport_->calls[0].url, "http://h/people/a%2Fb%3Fc%23d&e=f%20g?q=a/b?c%23d%26e%3Df%20g");
}

// Without a filter the path .arguments.filter.name finds nothing, so ids gets empty text and fails
// before a call can be made. The reported message is that of the non-null rule, not the
// directive's own.
TEST_F(Engine, FailingDirectiveMakesNoCallAndGivesNoData) {
  Json result = Run("{ people { id } }");
  EXPECT_TRUE(transport_->calls.empty());
  // people is [Person!]!: no data there leaves the whole answer null, with the reason.
  EXPECT_TRUE(result["data"].is_null());
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_EQ(result["errors"][0]["message"], "Cannot return null for non-nullable field Query.people.");
}

TEST_F(Engine, MappingPathsAndRenames) {
  transport_->answers["http://h/search?ids=x"] = {200, R"({"Data":[{"id":"1","name":"Ann","tags":["a"]}]})"};
  EXPECT_EQ(Run("{ people(filter: {name: \"x\"}) { id tags } }")["data"],
            record::ParseJsonOrThrow<Json>(R"({"people":[{"id":"1","tags":["a"]}]})"));
}

// The body template is the single placeholder .arguments, so the body is the JSON text of the
// coerced arguments: the integer 5 arrives as a string. The quotes in the name are unescaped by
// the GraphQL parser and escaped again as JSON.
TEST_F(Engine, MutationSendsItsBodyTemplate) {
  transport_->answers["http://h/people/5"] = {200, R"({"id":"5","name":"Cy"})"};
  Json result = Run("mutation { rename(id: 5, name: \"Cy \\\"the\\\" 2nd\") { id name } }");
  EXPECT_EQ(result["data"], record::ParseJsonOrThrow<Json>(R"({"rename":{"id":"5","name":"Cy"}})"));
  ASSERT_EQ(transport_->calls.size(), 1u);
  EXPECT_EQ(transport_->calls[0].method, "PUT");
  ASSERT_TRUE(transport_->calls[0].body);
  EXPECT_EQ(record::ParseJsonOrThrow<Json>(*transport_->calls[0].body),
            record::ParseJsonOrThrow<Json>(R"({"id":"5","name":"Cy \"the\" 2nd"})"));
}

// c is dropped by a constant and d by a variable, so neither appears, not even as null. Comparing
// texts also pins the order of the members.
TEST_F(Engine, AliasesFragmentsDirectivesAndTypename) {
  Json result = Run(
      "query($no: Boolean!) { __typename a: echo b: echo(text: \"x\") c: echo @skip(if: true) "
      "d: echo @include(if: $no) ...E } fragment E on Query { e: echo(number: 2.5) }",
      {{"no", false}});
  // echo has no source and no parent member: it resolves to null.
  EXPECT_EQ(JsonText(result["data"]), R"({"__typename":"Query","a":null,"b":null,"e":null})");
}

// Only __schema is configured with the schema source, yet __type has to answer as well. BLUE is
// deprecated, so it is listed only because includeDeprecated is true.
TEST_F(Engine, IntrospectionThroughTheSchemaSource) {
  Json result = Run("{ __schema { queryType { name } mutationType { name } subscriptionType { name } } "
                    "__type(name: \"Colour\") { kind enumValues(includeDeprecated: true) { name isDeprecated } } }");
  EXPECT_EQ(
      result["data"]["__schema"],
      record::ParseJsonOrThrow<Json>(
          R"({"queryType":{"name":"Query"},"mutationType":{"name":"Mutation"},"subscriptionType":null})"));
  EXPECT_EQ(result["data"]["__type"]["enumValues"][2],
            record::ParseJsonOrThrow<Json>(R"({"name":"BLUE","isDeprecated":true})"));
}

TEST_F(Engine, HttpLevelStatuses) {
  struct Case {
    std::string body;
    int status;
  };
  std::string too_deep = "{ __schema { types { ofType ";
  for (int i = 0; i < kMaxNestingDepth; ++i) too_deep += "{ ofType ";
  too_deep += "{ name }";
  for (int i = 0; i < kMaxNestingDepth + 2; ++i) too_deep += " }";
  // The padding alone is kMaxDocumentBytes long and the other text adds 8 bytes, so an otherwise
  // valid document is refused for its length.
  std::string too_long = "{ echo " + std::string(kMaxDocumentBytes, ' ') + "}";
  // An operation name settles a document with two operations; without a name, or with one that
  // matches none, the request is refused. An ID takes a string or an integer, so 1.5 fails.
  const std::vector<Case> cases = {
      {R"({"query":"{ echo }"})", 200},
      {R"({"query":"query A { echo } query B { echo }","operationName":"B"})", 200},
      {"not json", 400},
      {R"({"variables":{}})", 400},
      {R"({"query":"{ echo }","variables":[]})", 400},
      {R"({"query":"{ nope }"})", 400},
      {R"({"query":"query A { echo } query B { echo }"})", 400},
      {R"({"query":"query A { echo }","operationName":"C"})", 400},
      {R"({"query":"query($id: ID!) { person(id: $id) { __typename } }"})", 400},
      {R"({"query":"query($id: ID!) { person(id: $id) { __typename } }","variables":{"id":1.5}})", 400},
      {R"({"query":"subscription { echo }"})", 400},
      {JsonText(Json{{"query", too_deep}}), 400},
      {JsonText(Json{{"query", too_long}}), 400},
  };
  for (const auto& c : cases) {
    HttpReply reply = ServeGraphQL(*handler_, c.body, request_);
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 120);
    if (c.status != 200) {
      EXPECT_TRUE(reply.body.empty());
    }
  }
}

TEST_F(Engine, FragmentsCannotStackBeyondTheNestingLimit) {
  // Each fragment is shallow; spread into each other they nest past the limit.
  std::string doc = "{ __schema { types { ...F0 } } }";
  int fragments = kMaxNestingDepth;
  // Fragment i opens one more ofType level and spreads fragment i + 1; the last asks for name.
  // Under the three outer braces that makes kMaxNestingDepth further levels, although no single
  // fragment nests beyond two.
  for (int i = 0; i < fragments; ++i) {
    doc += " fragment F" + std::to_string(i) + " on __Type { ofType { " +
           (i + 1 < fragments ? "...F" + std::to_string(i + 1) : std::string("name")) + " } }";
  }
  EXPECT_EQ(ServeGraphQL(*handler_, JsonText(Json{{"query", doc}}), request_).status, 400);
}

TEST(EnginePlanning, RefusesConfigurationsItCannotServe) {
  std::string schema = "type Query { a: String }";
  EXPECT_FALSE(Planner::Create(schema, {{"query", "missing", std::nullopt, "", ""}}));
  EXPECT_FALSE(Planner::Create(schema, {{"Nope", "a", std::nullopt, "", ""}}));
  EXPECT_FALSE(Planner::Create(schema, {{"query", "a", FieldMapping{false, ""}, "", ""}}));
  // The planner accepts a source kind it does not know; the plan is refused only when
  // ExecutionHandler::Create looks the kind up in the registry.
  auto planner = Planner::Create(schema, {{"query", "a", std::nullopt, "Unregistered", "{}"}});
  ASSERT_TRUE(planner);
  EXPECT_FALSE(ExecutionHandler::Create(*planner, DataSourceRegistry{}, {}));
  DataSourceRegistry kinds;
  ASSERT_TRUE(kinds.Register("Unregistered", HttpJsonDataSourceFactory(std::make_shared<FakeTransport>())));
  EXPECT_FALSE(kinds.Register("Unregistered", SchemaDataSourceFactory()));
  // The HTTP source refuses a configuration without a URL.
  EXPECT_FALSE(ExecutionHandler::Create(*planner, kinds, {}));
}

// Each item has to say by __typename which type it is. The third does not, so it alone becomes
// null, with an error whose path ends in its index 2, and the items before it are kept.
TEST(EngineCompletion, InterfacesListsAndScalars) {
  auto planner = Planner::Create(testing::FixtureSchema(), {HttpField("query", "named", {{"url", "http://h/named"}})});
  ASSERT_TRUE(planner);
  auto transport = std::make_shared<FakeTransport>();
  transport->answers["http://h/named"] = {
      200, R"([{"__typename":"Robot","name":"R2","serial_no":"x1"},{"__typename":"Person","name":"Ann"},{"name":"?"}])"};
  DataSourceRegistry kinds;
  ASSERT_TRUE(kinds.Register("HttpJsonDataSource", HttpJsonDataSourceFactory(transport)));
  auto handler = ExecutionHandler::Create(*planner, kinds, {});
  ASSERT_TRUE(handler);
  GraphQLRequest request;
  request.query = "{ named { __typename name } }";
  ExecutionOutcome outcome = (*handler)->Execute(request, Json::object());
  ASSERT_EQ(outcome.kind, ExecutionOutcome::Kind::kOk);
  EXPECT_EQ(
      outcome.result["data"]["named"],
      record::ParseJsonOrThrow<Json>(
          R"([{"__typename":"Robot","name":"R2"},{"__typename":"Person","name":"Ann"},null])"));
  ASSERT_EQ(outcome.result["errors"].size(), 1u);
  EXPECT_EQ(outcome.result["errors"][0]["path"], record::ParseJsonOrThrow<Json>(R"(["named",2])"));
}

}  // namespace
}  // namespace orv::platform::graphql
