// Mutation fuzzing of the readers: arbitrary schema text and request bodies never crash the
// engine; every request is answered 200 with a JSON result or 400 with no body, never 500.
//
// Deterministic and bounded for CI; ORV_FUZZ_ITERATIONS raises the count for a longer local
// run. fuzz/graphql is the coverage-guided libFuzzer target for the same readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "lib/record/json_text.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/http_json_source.hpp"
#include "platform/graphql/testdata/fixture_schema.hpp"

namespace orv::platform::graphql {
namespace {

// The documents Mutate starts from. Between them they use scalar, enum and list arguments, a block
// string, a variable with a default, named and inline fragments, a directive and introspection, so
// that small edits land in many parts of the reader. Only the second one names its operation, Q.
const char* const kSeeds[] = {
    "{ echo(text: \"a\", number: 1.5e3, flag: true) __typename }",
    "query Q($id: ID!, $f: Filter = {page: 2, colours: [RED]}) { person(id: $id) { ... on Person { name "
    "friends(first: 3) { id meta } } ... on Failure { message } } people(filter: $f) { ...P } } "
    "fragment P on Person { id tags favourite }",
    "mutation { rename(id: 1, name: \"\"\"multi\n  line\"\"\") { name old } }",
    "{ __schema { types { kind name fields(includeDeprecated: true) { args { defaultValue } type { ofType { name } } } "
    "possibleTypes { name } enumValues { name } inputFields { name } } directives { name locations } } }",
    "{ named { name ... on Robot { serial } ... @include(if: false) { __typename } } __type(name: \"Filter\") { name } }",
};

// Whole tokens to insert, because random bytes alone seldom form one. Some open something that the
// rest of the text may not close, such as a quote or a bracket; "type " and "enum " are there for
// the schema text.
const char* const kDictionary[] = {
    "{", "}", "(", ")", "[", "]", ":", "$", "@", "!", "=", "...", "on ", "query ", "mutation ", "fragment ",
    "\"", "\"\"\"", "\\u", "\\", "#", "\n", ",", " ", "null", "true", "1", "-0.5e", "RED", "$id", "@skip(if: true)",
    "__typename", "__schema", "person", "people", "friends", "Person", "Filter", "{ a }", "...P", "type ", "enum ",
};

// Answers without a network and by the URL alone, so a run depends only on its seed.
class EchoTransport final : public HttpTransport {
 public:
  Result<HttpAnswer> Send(const HttpCall& call) const override {
    // Tested first, since a friends URL needs a list where the person URL needs an object.
    if (call.url.find("friends") != std::string::npos) return HttpAnswer{200, R"([{"id":"2","meta":{"k":[1]}}])"};
    return HttpAnswer{call.url.size() % 2 == 0 ? 200 : 404, R"({"id":"1","name":"n","message":"m"})"};
  }
};

// Applies one to four random edits to its own copy of the text: insert a token, erase up to eight
// bytes, overwrite one byte, or repeat a piece of up to sixteen bytes elsewhere.
std::string Mutate(std::string text, std::mt19937& rng) {
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    // The position may equal the size, so that text can also be added at the end; erasing there
    // removes nothing, and the overwrite below has to check for it.
    std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 4) {
      case 0:
        text.insert(at, kDictionary[rng() % std::size(kDictionary)]);
        break;
      case 1:
        if (!text.empty()) text.erase(at, 1 + rng() % 8);
        break;
      case 2:
        if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
        break;
      default:
        // An empty text has nothing to copy, and the remainder by its size would divide by zero.
        if (!text.empty()) {
          std::size_t from = rng() % text.size();
          text.insert(at, text.substr(from, 1 + rng() % 16));
        }
    }
  }
  return text;
}

// A value that atoi reads as 0 gives no rounds at all, and the request test then fails its closing
// check that something was answered.
int Iterations() {
  const char* env = std::getenv("ORV_FUZZ_ITERATIONS");
  return env ? std::atoi(env) : 3000;
}

TEST(GraphQLFuzz, RequestsAreAnsweredOrRefusedNeverCrash) {
  std::vector<FieldConfiguration> configs = {
      {"query", "__schema", std::nullopt, "SchemaDataSource", "{}"},
      {"query", "person", FieldMapping{}, "HttpJsonDataSource",
       R"({"url":"http://h/p/{{ .arguments.id }}","default_type_name":"Failure","status_code_type_name_mappings":[{"status_code":200,"type_name":"Person"}]})"},
      {"Person", "friends", FieldMapping{}, "HttpJsonDataSource", R"({"url":"http://h/{{ .object.id }}/friends"})"},
  };
  auto planner = Planner::Create(testing::FixtureSchema(), configs);
  ASSERT_TRUE(planner) << planner.error().message;
  DataSourceRegistry kinds;
  ASSERT_TRUE(kinds.Register("SchemaDataSource", SchemaDataSourceFactory()));
  ASSERT_TRUE(kinds.Register("HttpJsonDataSource", HttpJsonDataSourceFactory(std::make_shared<EchoTransport>())));
  auto handler = ExecutionHandler::Create(*planner, kinds, {});
  ASSERT_TRUE(handler);
  // A fixed seed makes a failing document come up again on the next run.
  std::mt19937 rng(20261216);
  int answered = 0;
  for (int i = 0; i < Iterations(); ++i) {
    std::string doc = Mutate(kSeeds[rng() % std::size(kSeeds)], rng);
    // The variables fit the ones the second seed declares; the other seeds get them too, though
    // they declare none.
    Json body = {{"query", doc}, {"variables", {{"id", "1"}, {"f", {{"page", 1}}}}}};
    if (rng() % 3 == 0) body["operationName"] = "Q";
    HttpReply reply = ServeGraphQL(**handler, JsonText(body), Json::object());
    ASSERT_TRUE(reply.status == 200 || reply.status == 400) << reply.status << " for " << doc;
    if (reply.status == 200) {
      ++answered;
      Json result = record::ParseJsonOrDiscarded<Json>(reply.body);
      ASSERT_TRUE(result.is_object() && result.contains("data")) << doc;
    } else {
      ASSERT_TRUE(reply.body.empty());
    }
  }
  // The mutations must leave some documents runnable, or the run tested only the refusals.
  EXPECT_GT(answered, 0);
}

TEST(GraphQLFuzz, SchemaTextNeverCrashesTheBuilder) {
  std::string base = testing::FixtureSchema();
  std::mt19937 rng(1216);
  for (int i = 0; i < Iterations(); ++i) {
    // Each round starts again from the base, so a text is at most four edits away from a schema
    // that is known to be good.
    std::string text = Mutate(base, rng);
    auto schema = Schema::Parse(text);
    if (schema) {
      // A schema that builds answers its own introspection.
      auto planner = Planner::Create(text, {});
      // Whatever Schema::Parse accepts, the planner has to accept as well; a text the parser
      // refuses ends its round without a check.
      ASSERT_TRUE(planner);
      auto handler = ExecutionHandler::Create(*planner, DataSourceRegistry{}, {});
      ASSERT_TRUE(handler);
      HttpReply reply = ServeGraphQL(**handler, R"({"query":"{ __schema { types { name fields { name type { name } } } } }"})",
                                     Json::object());
      ASSERT_EQ(reply.status, 200) << text;
    }
  }
}

}  // namespace
}  // namespace orv::platform::graphql
