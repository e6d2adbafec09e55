// The GraphQL engine on the server's schema (the embedded rendering) with the server's field
// configurations; the REST calls are answered from memory, so the figures are the engine's own.
#include <benchmark/benchmark.h>

#include "dashboard/graphql/directives.hpp"
#include "dashboard/graphql/field_configurations.hpp"
#include "dashboard/graphql/schema_loader.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/http_json_source.hpp"

namespace {

namespace gql = orv::platform::graphql;
namespace dash = orv::dashboard::graphql;

// Answers each call with status 200 and the same list of 50 APIs, whatever was asked. The text is
// rendered once in the constructor and not changed afterwards, so Send costs little more than a
// copy of it.
class CannedApis final : public gql::HttpTransport {
 public:
  CannedApis() {
    gql::Json apis = gql::Json::array();
    for (int i = 0; i < 50; ++i) {
      apis.push_back({{"name", "API " + std::to_string(i)}, {"api_id", std::to_string(i)},
                      {"active", true}, {"auth_type", "authToken"},
                      {"proxy", {{"listen_path", "/api" + std::to_string(i) + "/"}, {"target_url", "http://up/"}}}});
    }
    body_ = gql::JsonText(gql::Json{{"apis", apis}, {"pages", 1}});
  }
  orv::Result<gql::HttpAnswer> Send(const gql::HttpCall&) const override { return gql::HttpAnswer{200, body_}; }

 private:
  std::string body_;
};

// Builds the handler on first use and shares it between the benchmarks that serve queries. The
// planner needs the loaded schema, and both data source kinds are registered before the handler is
// created from them. The address given to the field configurations need not have a listener, as
// the HTTP source sends through CannedApis.
std::shared_ptr<const gql::ExecutionHandler> Handler() {
  static auto handler = [] {
    auto schema = dash::LoadSchema(false);
    auto planner = gql::Planner::Create(*schema, dash::GenerateTypeFieldConfigurations("http://localhost:3000"));
    gql::DataSourceRegistry kinds;
    (void)kinds.Register("SchemaDataSource", gql::SchemaDataSourceFactory());
    (void)kinds.Register("HttpJsonDataSource", gql::HttpJsonDataSourceFactory(std::make_shared<CannedApis>()));
    return *gql::ExecutionHandler::Create(*planner, kinds, dash::GraphQLDirectives());
  }();
  return handler;
}

// Three nested ofType levels below a field's type are enough to unwrap a type such as [T!]!:
// non-null, list, non-null, then T.
constexpr const char* kIntrospection =
    "query { __schema { queryType { name } mutationType { name } types { kind name description "
    "fields(includeDeprecated: true) { name args { name type { kind name ofType { kind name } } defaultValue } "
    "type { kind name ofType { kind name ofType { kind name ofType { kind name } } } } isDeprecated } "
    "inputFields { name defaultValue } interfaces { name } enumValues(includeDeprecated: true) { name } "
    "possibleTypes { name } } directives { name locations args { name } } } }";

// The result can be one of two types, so each has its own fragment; BM_ApiList supplies the
// variable $q.
constexpr const char* kApiList =
    "query($q: ApisQuery!) { apis(query: $q) { ... on ApiDefinitions { apis { name api_id active auth_type "
    "proxy { listen_path target_url } } total_pages } ... on RequestResult { message status } } }";

// The schema is loaded outside the loop, but the field configurations are generated within it, so
// the figure covers both them and the planner.
void BM_Plan(benchmark::State& state) {
  auto schema = dash::LoadSchema(false);
  for (auto _ : state) {
    auto planner = gql::Planner::Create(*schema, dash::GenerateTypeFieldConfigurations("http://localhost:3000"));
    benchmark::DoNotOptimize(planner);
  }
}
BENCHMARK(BM_Plan);

// Fetching the handler before the loop keeps its one-time construction out of the time. The
// request is passed as text on each pass, and only the reply's status is checked, not its content.
void Serve(benchmark::State& state, const std::string& body) {
  auto handler = Handler();
  gql::Json context = {{"headers", {{"Authorization", "key"}}}};
  for (auto _ : state) {
    auto reply = gql::ServeGraphQL(*handler, body, context);
    if (reply.status != 200) state.SkipWithError("not answered");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_Introspection(benchmark::State& state) { Serve(state, gql::JsonText(gql::Json{{"query", kIntrospection}})); }
BENCHMARK(BM_Introspection);

void BM_ApiList(benchmark::State& state) {
  // Asks for page 1 through the variable, so the query text itself stays constant.
  Serve(state, gql::JsonText(gql::Json{{"query", kApiList}, {"variables", {{"q", {{"page", 1}}}}}}));
}
BENCHMARK(BM_ApiList);

}  // namespace
