#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dashboard/graphql/base_url.hpp"
#include "dashboard/graphql/directives.hpp"
#include "dashboard/graphql/field_configurations.hpp"
#include "dashboard/graphql/schema_loader.hpp"
#include "platform/graphql/engine.hpp"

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

TEST(GraphQLDirectives, FlattenIDs) {
  EXPECT_EQ(FlattenIDs(R"(["a","b"])").value_or("<failed>"), "a,b");
  EXPECT_EQ(FlattenIDs(R"(["a&b"])").value_or("<failed>"), "a&b");
  for (const char* refused : {"[]", "null"}) {
    auto out = FlattenIDs(refused);
    ASSERT_FALSE(out) << refused;
    EXPECT_EQ(out.error().message, "YOU SHALL NOT PASS");
  }
  for (const char* broken : {R"({"a":1})", "[1]", "", "\"a\""}) {
    auto out = FlattenIDs(broken);
    ASSERT_FALSE(out) << broken;
    EXPECT_NE(out.error().message, "YOU SHALL NOT PASS");
  }
}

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

TEST(GraphQLFieldConfigurations, TheEmbeddedSchemaPlansWithThem) {
  auto configs = GenerateTypeFieldConfigurations("http://localhost:3000");
  ASSERT_EQ(configs.size(), 28u);
  EXPECT_EQ(configs[0].data_source_kind, "SchemaDataSource");
  auto keys_create = nlohmann::json::parse(configs[11].data_source_config);
  EXPECT_EQ(configs[11].field_name, "keys_create");
  EXPECT_EQ(keys_create["url"], "http://localhost:3000/api/keys/?basic_auth={{ .arguments.basic_auth }}");
  EXPECT_EQ(keys_create["method"], "POST");
  EXPECT_EQ(keys_create["body"], "{{ .arguments.key }}");
  EXPECT_EQ(keys_create["headers"].size(), 3u);
  EXPECT_EQ(keys_create["status_code_type_name_mappings"], nlohmann::json::parse(R"([{"status_code":200,"type_name":"KeyData"}])"));
  auto cert_meta = nlohmann::json::parse(configs[17].data_source_config);
  EXPECT_TRUE(cert_meta["body"].is_null());
  EXPECT_EQ(cert_meta["headers"].size(), 2u);
  EXPECT_EQ(configs[27].type_name, "Policies");
  EXPECT_EQ(configs[27].mapping->path, "Pages");

  auto schema = LoadSchema(false);
  ASSERT_TRUE(schema) << schema.error().message;
  EXPECT_TRUE(schema->starts_with("#file: ../graphql/index.graphql\n\n"));
  auto planner = platform::graphql::Planner::Create(*schema, configs);
  ASSERT_TRUE(planner) << planner.error().message;
}

TEST(GraphQLSchemaLoader, DeveloperModeRendersTheSourceFiles) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("orv-graphql-dev-" + std::to_string(::getpid()));
  fs::create_directories(root / "dashboard");
  fs::create_directories(root / "graphql");
  std::ofstream(root / "graphql" / "index.graphql") << "#import \"q.graphql\"\nschema { query: Query }\n";
  std::ofstream(root / "graphql" / "q.graphql") << "type Query { a: String }\n";
  fs::path before = fs::current_path();
  fs::current_path(root / "dashboard");
  auto text = LoadSchema(true);
  fs::current_path(before);
  fs::remove_all(root);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "#file: ../graphql/index.graphql\n\nschema { query: Query }\n\n"
            "#file: ../graphql/q.graphql\n\ntype Query { a: String }\n");
}

}  // namespace
}  // namespace orv::dashboard::graphql
