/*
 * Tests the dashboard's GraphQL code from its small text functions up to whole queries. The first
 * half feeds tables of inputs to the URL, directive and schema-loading functions and compares the
 * results directly. The second half builds an execution handler from the embedded schema and the
 * generated field configurations, with a recording transport in place of the network. A query run
 * there passes through planner, data source and directives, and the test then inspects the
 * recorded HTTP calls or the JSON result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dashboard/graphql/base_url.hpp"
#include "dashboard/graphql/directives.hpp"
#include "dashboard/graphql/field_configurations.hpp"
#include "dashboard/graphql/schema_loader.hpp"
#include "lib/record/json_text.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/http_json_source.hpp"

namespace orv::dashboard::graphql {
namespace {

TEST(GraphQLBaseUrl, SchemeHostAndPort) {
  struct Case {
    bool ssl;
    bool host_names;
    const char* hostname;
    const char* want;
  } cases[] = {
      {false, false, "ignored.example", "http://localhost:3000"},
      {true, false, "", "https://localhost:3000"},
      {false, true, "dash.example:8080", "http://dash.example:3000"},
      {false, true, "dash.example", "http://dash.example:3000"},
  };
  for (const auto& c : cases) {
    config::Config conf;
    conf.ListenPort = 3000;
    conf.HttpServerOptions.UseSSL = c.ssl;
    conf.HostConfig.EnableHostNames = c.host_names;
    conf.HostConfig.Hostname = c.hostname;
    EXPECT_EQ(DashboardUrl(conf), c.want) << c.hostname;
  }
}

// Pins path escaping, not query escaping, so "&", "=" and "+" stay as they are. A colon in the
// first segment would read as a URL scheme, hence "a:b/c" becomes "./a:b/c", while "a/b:c" has its
// slash first and needs no prefix. A lone "*" is kept, but "**" is encoded. Non-ASCII text is
// encoded byte by byte from UTF-8, so "é" gives "%C3%A9".
TEST(GraphQLDirectives, Escape) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"my api", "my%20api"},  {"what?", "what%3F"},     {"a:b/c", "./a:b/c"},   {"a/b:c", "a/b:c"},
      {"a&b=c+d", "a&b=c+d"},  {"", ""},                {"*", "*"},             {"**", "%2A%2A"},
      {"é#%", "%C3%A9%23%25"}, {"$,;@~._-", "$,;@~._-"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.want) << c.in;
}

// A JSON array of strings becomes one comma-separated text, with no escaping of the members. An
// empty list and null are refused with a fixed message.
TEST(GraphQLDirectives, FlattenIDs) {
  EXPECT_EQ(FlattenIDs(R"(["a","b"])").value_or("<failed>"), "a,b");
  EXPECT_EQ(FlattenIDs(R"(["a&b"])").value_or("<failed>"), "a&b");
  for (const char* refused : {"[]", "null"}) {
    auto out = FlattenIDs(refused);
    ASSERT_FALSE(out) << refused;
    EXPECT_EQ(out.error().message, "YOU SHALL NOT PASS");
  }
  // Input of the wrong shape must fail too, but with a different message, so that "nothing to ask
  // for" can be told apart from malformed input.
  for (const char* broken : {R"({"a":1})", "[1]", "", "\"a\""}) {
    auto out = FlattenIDs(broken);
    ASSERT_FALSE(out) << broken;
    EXPECT_NE(out.error().message, "YOU SHALL NOT PASS");
  }
}

// The result is a path segment, "/?" and the flags that are true, in alphabetical order; false or
// absent flags add nothing, and the "?" stays even then. Note that suppress_reset is written as 1
// where the others are written as true. The key is encoded whole so that it cannot leave its
// segment: "/" becomes "%2F", and a "%2F" already in the key becomes "%252F".
TEST(GraphQLDirectives, KeysQuery) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"key":"abc"})", "abc/?"},
      {R"({"key":"abc","hashed":true,"is_username":true})", "abc/?hashed=true&username=true"},
      {R"({"key":"k","hashed":true,"is_username":true,"auto_guess":true,"suppress_reset":true})",
       "k/?auto_guess=true&hashed=true&suppress_reset=1&username=true"},
      {R"({"key":"../apis/x?y#z%2F","hashed":false})", "..%2Fapis%2Fx%3Fy%23z%252F/?"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeysQuery(c.in).value_or("<failed>"), c.want) << c.in;
  for (const char* broken : {"[]", "\"k\"", R"({"key":1})", R"({"key":"k","hashed":"yes"})"}) {
    EXPECT_FALSE(KeysQuery(broken)) << broken;
  }
}

// Entries are picked by position, so inserting or reordering configurations in
// GenerateTypeFieldConfigurations means updating the indexes 11, 17 and 27 here as well as the
// total.
TEST(GraphQLFieldConfigurations, TheEmbeddedSchemaPlansWithThem) {
  auto configs = GenerateTypeFieldConfigurations("http://localhost:3000");
  ASSERT_EQ(configs.size(), 28u);
  EXPECT_EQ(configs[0].data_source_kind, "SchemaDataSource");
  auto keys_create = record::ParseJsonOrThrow(configs[11].data_source_config);
  EXPECT_EQ(configs[11].field_name, "keys_create");
  EXPECT_EQ(keys_create["url"], "http://localhost:3000/api/keys/?basic_auth={{ .arguments.basic_auth }}");
  EXPECT_EQ(keys_create["method"], "POST");
  EXPECT_EQ(keys_create["body"], "{{ .arguments.key }}");
  // A mutation has one header more than the two of a read such as cert_meta below: the CSRF token,
  // whose value CallsTheRestApiAsConfigured checks.
  EXPECT_EQ(keys_create["headers"].size(), 3u);
  EXPECT_EQ(keys_create["status_code_type_name_mappings"],
            record::ParseJsonOrThrow(R"([{"status_code":200,"type_name":"KeyData"}])"));
  auto cert_meta = record::ParseJsonOrThrow(configs[17].data_source_config);
  // An unset optional Body is written as JSON null rather than as an empty string.
  EXPECT_TRUE(cert_meta["body"].is_null());
  EXPECT_EQ(cert_meta["headers"].size(), 2u);
  EXPECT_EQ(configs[27].type_name, "Policies");
  EXPECT_EQ(configs[27].mapping->path, "Pages");

  auto schema = LoadSchema(false);
  ASSERT_TRUE(schema) << schema.error().message;
  EXPECT_TRUE(schema->starts_with("#file: ../graphql/index.graphql\n\n"));
  // Create receives schema and configurations together, so this step covers the real pair and not
  // just each one alone.
  auto planner = platform::graphql::Planner::Create(*schema, configs);
  ASSERT_TRUE(planner) << planner.error().message;
}

// LoadSchema finds its files through the working directory, so the test moves into a directory
// named "dashboard", which makes it look in "../graphql".
TEST(GraphQLSchemaLoader, DeveloperModeRendersTheSourceFiles) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directories.
  fs::path root = fs::temp_directory_path() / ("orv-graphql-dev-" + std::to_string(::getpid()));
  fs::create_directories(root / "dashboard");
  fs::create_directories(root / "graphql");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // LoadSchema reads it.
  std::ofstream(root / "graphql" / "index.graphql") << "#import \"q.graphql\"\nschema { query: Query }\n";
  std::ofstream(root / "graphql" / "q.graphql") << "type Query { a: String }\n";
  fs::path before = fs::current_path();
  fs::current_path(root / "dashboard");
  auto text = LoadSchema(true);
  // Restore and clean up before the first ASSERT: a failing ASSERT leaves the test at once and
  // would strand later tests in the temporary directory.
  fs::current_path(before);
  fs::remove_all(root);
  ASSERT_TRUE(text) << text.error().message;
  // The import line disappears and the imported file follows the index, each under its own
  // "#file:" heading and parted by a blank line.
  EXPECT_EQ(*text,
            "#file: ../graphql/index.graphql\n\nschema { query: Query }\n\n"
            "#file: ../graphql/q.graphql\n\ntype Query { a: String }\n");
}

TEST(GraphQLSchemaLoader, TheEmbeddedSchemaIsParsedOnceAndShared) {
  ParsedSchema first = LoadParsedSchema(false);
  ASSERT_TRUE(first.read);
  ASSERT_TRUE(first.parsed) << first.parsed.error().message;
  ASSERT_NE((*first.parsed)->QueryType(), nullptr);
  ParsedSchema second = LoadParsedSchema(false);
  ASSERT_TRUE(second.parsed);
  // Comparing addresses, not contents, shows that the second call handed out the same schema
  // object instead of parsing again.
  EXPECT_EQ(first.parsed->get(), second.parsed->get());
}

// The cases depend on their order: one index file is written, edited, broken and then removed, and
// each load must reflect its present state. A cached result would fail at "edited since". The last
// two cases separate a text that was read but does not parse from one that could not be read.
TEST(GraphQLSchemaLoader, DeveloperModeParsesTheSourceFilesAsTheyAreNow) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("orv-graphql-parsed-" + std::to_string(::getpid()));
  fs::create_directories(root / "graphql");
  const fs::path before = fs::current_path();
  fs::current_path(root);
  // Opening the stream truncates the file, so each call replaces the previous case's text.
  auto write_query = [&](const char* type) {
    std::ofstream(root / "graphql" / "index.graphql") << "schema { query: Query }\n" << type;
  };
  struct Case {
    const char* name;
    const char* query_type;  // nullptr: no index file
    bool read;
    const char* field;  // the Query field the schema has; nullptr: it does not parse
  } cases[] = {
      {"first text", "type Query { a: String }\n", true, "a"},
      {"edited since", "type Query { b: String }\n", true, "b"},
      {"broken", "type Query { b: }\n", true, nullptr},
      {"gone", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.query_type) {
      write_query(c.query_type);
    } else {
      fs::remove(root / "graphql" / "index.graphql");
    }
    ParsedSchema schema = LoadParsedSchema(true);
    // The loop uses EXPECT and not ASSERT, so a failing case still reaches the restoring of the
    // working directory below.
    EXPECT_EQ(schema.read, c.read);
    EXPECT_EQ(schema.parsed.has_value(), c.field != nullptr);
    if (schema.parsed && c.field) {
      EXPECT_NE((*schema.parsed)->QueryType()->Field(c.field), nullptr);
    }
  }
  fs::current_path(before);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orv::dashboard::graphql

namespace orv::dashboard::graphql {
namespace {

namespace gql = platform::graphql;

// Records the calls the server's field configurations make; answers each with `answer`.
class RecordingTransport final : public gql::HttpTransport {
 public:
  // Mutable because Send is const in the transport interface, yet has to record the call.
  mutable std::vector<gql::HttpCall> calls;
  gql::HttpAnswer answer{200, "{}"};
  Result<gql::HttpAnswer> Send(const gql::HttpCall& call) const override {
    calls.push_back(call);
    return answer;
  }
};

// Wires the parts in the order they need: schema, planner, registry of data source kinds, then the
// handler. The kinds registered must cover the names that the field configurations use, and
// GraphQLDirectives supplies the functions their templates call.
class ServerFields : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = LoadSchema(false);
    ASSERT_TRUE(schema);
    auto planner = gql::Planner::Create(*schema, GenerateTypeFieldConfigurations("http://localhost:3000"));
    ASSERT_TRUE(planner) << planner.error().message;
    gql::DataSourceRegistry kinds;
    ASSERT_TRUE(kinds.Register("SchemaDataSource", gql::SchemaDataSourceFactory()));
    // The factory shares this transport with the fixture, so a test can change the answer or read
    // the calls after the handler has been built.
    ASSERT_TRUE(kinds.Register("HttpJsonDataSource", gql::HttpJsonDataSourceFactory(transport_)));
    auto handler = gql::ExecutionHandler::Create(*planner, kinds, GraphQLDirectives());
    ASSERT_TRUE(handler);
    handler_ = *handler;
  }

  gql::Json Run(const std::string& query) {
    gql::GraphQLRequest request;
    request.query = query;
    // Stands in for the incoming request's headers, from which the outgoing ones are filled;
    // "X-Csrf-Token" here leaves as "X-CSRF-Token".
    gql::Json context = {{"headers", {{"Authorization", "key"}, {"Cookie", "c=1"}, {"X-Csrf-Token", "tok"}}}};
    auto outcome = handler_->Execute(request, context);
    EXPECT_EQ(outcome.kind, gql::ExecutionOutcome::Kind::kOk) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    return outcome.result;
  }

  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<const gql::ExecutionHandler> handler_;
};

// Arguments left out still appear as empty parameters, apart from the page, which falls back to
// p=1. Values are encoded for their place in the URL: "a&b" becomes "a%26b" so that it does not
// start a new parameter, and the id "p/1" becomes "p%2F1" so that it stays one path segment.
TEST_F(ServerFields, CallsTheRestApiAsConfigured) {
  struct Case {
    const char* query;
    const char* method;
    const char* url;
    bool csrf;
  } cases[] = {
      {"{ apis(query: {page: 2, name: \"my api\"}) { __typename } }", "GET",
       "http://localhost:3000/api/apis?graph=true&p=2&sort=&q=my%20api&auth_type=&category=", false},
      {"{ key(query: {key: \"k1\"}) { __typename } }", "GET", "http://localhost:3000/api/keys/k1/?", false},
      {"{ key(query: {key: \"k1\", hashed: true, is_username: true}) { __typename } }", "GET",
       "http://localhost:3000/api/keys/k1/?hashed=true&username=true", false},
      {"{ keys { __typename } }", "GET", "http://localhost:3000/api/keys/detailed/?p=1&q=", false},
      {"{ certs { __typename } }", "GET", "http://localhost:3000/api/certs/details/?p=1", false},
      {"{ policies(query: {q: \"a&b\", state: active}) { __typename } }", "GET",
       "http://localhost:3000/api/portal/policies/search?p=1&sort=&q=a%26b&state=active&api_id=&auth_type=&policy_ids=",
       false},
      {"mutation { keys_create(key: {alias: \"x\"}) { __typename } }", "POST",
       "http://localhost:3000/api/keys/?basic_auth=", true},
      {"mutation { delete_policy(id: \"p/1\") { status } }", "DELETE", "http://localhost:3000/api/portal/policies/p%2F1",
       true},
      {"mutation { keys_delete(query: {key: \"k1\", suppress_reset: true}) { status } }", "DELETE",
       "http://localhost:3000/api/keys/k1/?suppress_reset=1", true},
  };
  for (const auto& c : cases) {
    // The transport lives for the whole test; without clearing, the second case would count two
    // calls.
    transport_->calls.clear();
    Run(c.query);
    ASSERT_EQ(transport_->calls.size(), 1u) << c.query;
    const auto& call = transport_->calls[0];
    EXPECT_EQ(call.method, c.method) << c.query;
    EXPECT_EQ(call.url, c.url) << c.query;
    std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "key"}, {"Cookie", "c=1"}};
    // Vector comparison includes order, so the token must come after the two common headers.
    if (c.csrf) headers.emplace_back("X-CSRF-Token", "tok");
    EXPECT_EQ(call.headers, headers) << c.query;
  }
}

// A 403 has no mapping of its own on the policies field, so the default type RequestResult is
// chosen. The mutation gets RequestResult on a 200 as well. Both answers also show the renaming of
// "Status" and "Message" to their lower-case fields.
TEST_F(ServerFields, StatusPicksTheUnionMemberAndMutationsAlwaysReadRequestResult) {
  transport_->answer = {403, R"({"Status":"Error","Message":"Access denied","Meta":null})"};
  gql::Json refused = Run("{ policies(query: {}) { __typename ... on RequestResult { status message } } }");
  EXPECT_EQ(gql::JsonText(refused["data"]), R"({"policies":{"__typename":"RequestResult","status":"Error","message":"Access denied"}})");
  transport_->answer = {200, R"({"Status":"OK","Message":"Policy created","Meta":"p1"})"};
  gql::Json created = Run("mutation { create_policy(policy: {name: \"n\"}) { __typename status message meta } }");
  EXPECT_EQ(gql::JsonText(created["data"]),
            R"({"create_policy":{"__typename":"RequestResult","status":"OK","message":"Policy created","meta":"p1"}})");
  // Parsed before comparing, so spacing in the body does not matter; back() is needed because the
  // earlier query's call is still recorded.
  EXPECT_EQ(record::ParseJsonOrThrow<gql::Json>(*transport_->calls.back().body),
            record::ParseJsonOrThrow<gql::Json>(R"({"name":"n"})"));
}

TEST_F(ServerFields, NestedFieldsReadTheirParent) {
  // This one answer serves every call of the query. Its "certificate" value leads to /api/certs/c1
  // and its "api_id" to /api/apis/a1, which proves that nested URLs are filled from the parent
  // object.
  transport_->answer = {200, R"({"key_id":"k","data":{"certificate":"c1","apply_policies":[],
                                  "access_rights_array":[{"api_id":"a1"}]}})"};
  Run("{ key(query: {key: \"k\"}) { ... on KeyData { data { certificate_meta { id } apply_policies_data { id } "
      "access_rights_array { api { name } } } } } }");
  std::vector<std::string> urls;
  for (const auto& call : transport_->calls) urls.push_back(call.url);
  // No call for the empty policy list.
  EXPECT_EQ(urls, (std::vector<std::string>{"http://localhost:3000/api/keys/k/?", "http://localhost:3000/api/certs/c1",
                                            "http://localhost:3000/api/apis/a1?graph=true"}));
}

}  // namespace
}  // namespace orv::dashboard::graphql
