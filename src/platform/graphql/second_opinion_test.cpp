// The engine's schema building, validation and introspection against a second implementation:
// Debian's node-graphql builds the same schema text, answers the standard introspection query
// and judges the same documents. Skipped when node or the module is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/record/json_text.hpp"
#include "platform/graphql/document_parser.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/schema_files.hpp"
#include "platform/graphql/testdata/fixture_schema.hpp"
#include "platform/graphql/validation.hpp"

namespace orv::platform::graphql {
namespace {

namespace fs = std::filesystem;

// NODE_PATH lets require find the module in the system directory whatever the working directory
// is. The string is a shell prefix, so it works only through a shell, as system and popen provide.
constexpr const char* kNode = "NODE_PATH=/usr/share/nodejs node";

// Loads the module in a throwaway node process: exit status 0 means that both node and the module
// were found, and the output is discarded so that a missing install leaves no noise in the test
// log.
bool NodeWithGraphQL() {
  std::string probe = std::string(kNode) + " -e \"require('graphql')\" >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// node-graphql's answer for the schema and documents.
Json AskNode(const std::string& schema, const std::vector<std::string>& documents) {
  // The process id keeps parallel test processes apart; within one process the file is removed
  // before the next call reuses the name.
  fs::path in = fs::temp_directory_path() / ("orv-graphql-in-" + std::to_string(::getpid()) + ".json");
  {
    // The inner scope closes the stream, so the whole text is flushed before node opens the file.
    std::ofstream out(in);
    out << JsonText(Json{{"schema", schema}, {"documents", documents}});
  }
  // popen with "r" only carries output back, so the input goes through a file. The script path is
  // relative, which ties the test to its working directory.
  std::string command = std::string(kNode) + " testdata/compare.js < " + in.string();
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[65536];
  // When popen fails the loop does not run and output stays empty; otherwise blocks of up to 65536
  // bytes are appended until fread gives 0.
  while (pipe != nullptr) {
    std::size_t n = fread(buffer, 1, sizeof buffer, pipe);
    if (n == 0) break;
    output.append(buffer, n);
  }
  if (pipe != nullptr) pclose(pipe);
  fs::remove(in);
  return record::ParseJsonOrDiscarded<Json>(output);
}

// Standard parts whose descriptions are each implementation's own text: built-in scalars, the
// introspection types and the standard directives. Everything else must be equal.
Json Comparable(Json introspection) {
  // The argument is a copy, so editing through this reference leaves the caller's answer as it
  // was.
  Json& schema = introspection["data"]["__schema"];
  Json types = Json::array();
  for (auto& t : schema["types"]) {
    std::string name = t["name"].get<std::string>();
    // Introspection types are dropped whole, while built-in scalars lose only their description
    // and still have to match in their other members.
    if (name.starts_with("__")) continue;
    if (name == "String" || name == "Int" || name == "Float" || name == "Boolean" || name == "ID") {
      t["description"] = nullptr;
    }
    types.push_back(t);
  }
  // Sorting by name makes the order in which each side lists its types irrelevant. Fields,
  // arguments and directives are not sorted, so their order does count.
  std::sort(types.begin(), types.end(),
            [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
  schema["types"] = types;
  for (auto& d : schema["directives"]) {
    d["description"] = nullptr;
    for (auto& a : d["args"]) a["description"] = nullptr;
  }
  return introspection;
}

// A document and the verdict expected from both implementations, so mere agreement between the two
// is not enough.
struct Case {
  const char* document;
  bool valid;
};

// Runs one schema through both sides: node answers first, then the engine executes the very
// introspection query that node returned, and finally the documents are judged. A failed ASSERT
// returns from this function only, and it needs a void return type.
void Compare(const std::string& schema_text, const std::vector<Case>& cases) {
  std::vector<std::string> documents;
  for (const auto& c : cases) documents.emplace_back(c.document);
  Json node = AskNode(schema_text, documents);
  ASSERT_TRUE(node.is_object()) << "node gave no answer";

  auto planner = Planner::Create(schema_text, {});
  ASSERT_TRUE(planner) << planner.error().message;
  // The registry is empty, as the only query executed here is the introspection query, which needs
  // no data source.
  auto handler = ExecutionHandler::Create(*planner, DataSourceRegistry{}, {});
  ASSERT_TRUE(handler) << handler.error().message;
  GraphQLRequest request;
  request.query = node["query"].get<std::string>();
  ExecutionOutcome ours = (*handler)->Execute(request, Json::object());
  ASSERT_EQ(ours.kind, ExecutionOutcome::Kind::kOk) << (ours.errors.empty() ? "" : ours.errors[0]);
  EXPECT_EQ(record::DumpJson(Comparable(ours.result), 1),
            record::DumpJson(Comparable(node["introspection"]), 1));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto doc = ParseDocument(cases[i].document);
    // A document that does not parse counts as invalid, like one with validation errors, so "{
    // echo" and "{ unknown }" meet the same expectation.
    bool valid = doc && Validate((*planner)->schema(), *doc).empty();
    EXPECT_EQ(valid, cases[i].valid) << cases[i].document;
    // Verdicts are matched by position, so the script has to answer in the order of the documents.
    EXPECT_EQ(node["verdicts"][i].get<bool>(), cases[i].valid) << "node-graphql on " << cases[i].document;
  }
}

class SecondOpinion : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so Compare is not reached without node.
    if (!NodeWithGraphQL()) GTEST_SKIP() << "node with the graphql module is not installed";
  }
};

TEST_F(SecondOpinion, FixtureSchemaIntrospectionAndVerdicts) {
  // Some refused documents are near copies of accepted ones: number: 1 passes and number: "1"
  // fails, since a string literal is not turned into a number.
  Compare(testing::FixtureSchema(),
          {
              {"{ echo }", true},
              {"query { echo(text: \"x\", number: 1, flag: true) }", true},
              {"query Q($id: ID!) { person(id: $id) { ... on Person { name age } ... on Failure { message } } }", true},
              {"{ person(id: 1) { __typename ...P } } fragment P on Person { id friends(first: 2) { name } }", true},
              {"{ named { name ... on Robot { serial } } }", true},
              {"{ people(filter: {colours: [RED, GREEN], nested: {size: 2}}) { name @skip(if: true) a: age } }", true},
              {"mutation M($n: String!) { rename(id: \"1\", name: $n) { name } }", true},
              {"query A { echo } query B { e: echo }", true},
              {"{ __schema { queryType { name } } __type(name: \"Person\") { fields { name } } }", true},
              {"query($f: Filter = {page: 2}) { people(filter: $f) { id } }", true},
              {"{ echo(text: \"\"\"block\"\"\") }", true},
              {"{ unknown }", false},
              {"{ echo(bad: 1) }", false},
              {"{ person { ... on Person { name } } }", false},
              {"{ person(id: 1) { name } }", false},
              {"{ people }", false},
              {"{ echo { x } }", false},
              {"{ people(filter: {colours: [PURPLE]}) { id } }", false},
              {"{ people(filter: {page: \"x\"}) { id } }", false},
              {"{ echo(number: \"1\") }", false},
              {"query($x: Unknown) { echo }", false},
              {"query($x: String) { echo }", false},
              {"{ echo(text: $undefined) }", false},
              {"query($n: String) { rename(id: 1, name: $n) { id } }", false},
              {"{ person(id: 1) { ...Missing } }", false},
              {"{ echo } fragment Unused on Person { id }", false},
              {"{ person(id: 1) { ...A } } fragment A on Person { ...B } fragment B on Person { ...A }", false},
              {"{ person(id: 1) { ... on Robot { name } } }", false},
              {"{ echo @unknown }", false},
              {"query @skip(if: true) { echo }", false},
              {"{ echo @include }", false},
              {"{ a: echo a: people { id } }", false},
              {"{ echo(text: \"a\") echo(text: \"b\") }", false},
              {"query A { echo } query A { echo }", false},
              {"{ echo } { echo }", false},
              {"{ echo", false},
              {"type Query { a: String }", false},
              {"{ people(filter: {page: null}) { id } }", false},
              {"{ people(filter: {nope: 1}) { id } }", false},
              {"{ echo(number: 1, number: 2) }", false},
              {"query($a: Int, $a: Int) { echo(number: $a) }", false},
              {"{ ...F } fragment F on Int { x }", false},
          });
}

TEST_F(SecondOpinion, ServerSchemaIntrospectionAndVerdicts) {
  // The shown directory only changes the "#file: " lines, which are comments in GraphQL, so it has
  // no effect on the comparison.
  auto text = RenderSchemaFiles("../../dashboard/assets/schema/index.graphql", "../graphql");
  ASSERT_TRUE(text) << text.error().message;
  Compare(*text,
          {
              {"{ apis(query: {page: 1}) { ... on ApiDefinitions { apis { name api_id auth_type } total_pages } "
               "... on RequestResult { message status } } }",
               true},
              {"query($q: KeyQuery!) { key(query: $q) { ... on KeyData { key_id data { apply_policies_data { name } "
               "certificate_meta { id after } access_rights_array { api { name } } } } } }",
               true},
              {"mutation($p: PolicyInput!) { create_policy(policy: $p) { message status meta errors } }", true},
              {"{ certs { ... on CertificateDetailedList { certificates { id } } } }", true},
              {"{ keys(query: \"a\") { __typename } }", true},
              {"{ apis(query: {}) { __typename } }", true},
              {"{ apis(query: {page: 1}) { apis { name } } }", false},
              {"{ policy { __typename } }", false},
              {"{ policies(query: {state: open}) { __typename } }", false},
              {"mutation { keys_delete(query: {key: \"k\"}) }", false},
          });
}

}  // namespace
}  // namespace orv::platform::graphql
