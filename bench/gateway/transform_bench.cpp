// The request-shaping steps on one request each: a URL rewrite whose two triggers are tried
// (the second fires), a 10 KiB JSON body through a template, and the schema validation of a
// realistic order body.
#include <benchmark/benchmark.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/transform/transform_body.hpp"
#include "gatewaylib/middleware/transform/url_rewrite.hpp"
#include "gatewaylib/middleware/transform/validate_json.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"

namespace {

using namespace orv::gatewaylib;
using Json = orv::record::Json;

// Wraps the given extended paths in a minimal keyless definition whose single version is
// "Default", and builds the spec from it. The listen path is "/api/", so the benchmarks post to
// "/api/orders" while their extended paths say "/orders".
std::shared_ptr<middleware::ApiContext> Api(const Json& extended_paths) {
  Json definition = {
      {"api_id", "bench"},
      {"use_keyless", true},
      {"proxy", {{"listen_path", "/api/"}, {"target_url", "http://up.test"}}},
      {"version_data",
       {{"not_versioned", true},
        {"versions",
         {{"Default",
           {{"name", "Default"}, {"use_extended_paths", true}, {"extended_paths", extended_paths}}}}}}}};
  apidef::APIDefinition d;
  (void)orv::record::FromJson(definition.dump(), d);
  auto api = std::make_shared<middleware::ApiContext>();
  api->spec = apispec::MakeSpec(d, config::Global());
  return api;
}

// Splits the target at the first '?': "/api/orders/abc?beta=no" gives the path "/api/orders/abc"
// and the raw query "beta=no". Without a '?' the whole target is the path and the query stays
// empty.
orv::platform::http::Request Post(std::string target, std::string body) {
  orv::platform::http::Request request;
  request.method = "POST";
  request.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos) request.raw_query = target.substr(target.find('?') + 1);
  // Moved only now, since the path and the query above are cut out of it.
  request.target = std::move(target);
  // Read by the second trigger of RewriteWithTwoTriggers; the other two benchmarks carry it along
  // unused.
  request.headers.Add("X-Device", "phone-7");
  request.body = std::move(body);
  return request;
}

// Times one step on a fresh copy of the prototype per pass, because a step may change the request
// and the next pass must start from the same input. The copy, the empty response and the context
// are therefore part of each figure. Any flow other than kNext marks the run as failed, so a
// refusal is not reported as a fast result.
template <class Step>
void RunOnce(benchmark::State& state, Step& step, const middleware::ApiContext& api,
             const orv::platform::http::Request& prototype) {
  for (auto _ : state) {
    auto request = prototype;
    orv::platform::http::Response response;
    ctx::RequestContext context;
    middleware::Exchange x{request, response, context, api, true};
    auto outcome = step.ProcessRequest(x, Json());
    if (outcome.flow != middleware::Flow::kNext) state.SkipWithError("refused");
    benchmark::DoNotOptimize(request.body.data());
  }
}

void RewriteWithTwoTriggers(benchmark::State& state) {
  // The request carries beta=no, so the first trigger's "^yes$" fails. The header value "phone-7"
  // matches the second one's pattern with the groups "phone" and "7", so both triggers are
  // evaluated before a rewrite is chosen.
  Json triggers = Json::array(
      {{{"on", "all"},
        {"options", {{"query_val_matches", {{"beta", {{"match_rx", "^yes$"}}}}}}},
        {"rewrite_to", "/beta/$1"}},
       {{"on", "any"},
        {"options", {{"header_matches", {{"x-device", {{"match_rx", "^(\\w+)-(\\d+)$"}}}}}}},
        {"rewrite_to", "/device/$orv_context.trigger-1-X-Device-0-0/$1?id=$2"}}});
  // The path that selects the rule leaves out the listen path, whereas the match pattern includes
  // it.
  auto api = Api({{"url_rewrites",
                   {{{"path", "/orders/{id}"}, {"method", "POST"},
                     {"match_pattern", "/api/orders/(\\w+)"}, {"rewrite_to", "/o/$1"},
                     {"triggers", triggers}}}}});
  middleware::transform::URLRewriteMiddleware step(*api->spec);
  RunOnce(state, step, *api, Post("/api/orders/abc?beta=no", ""));
}
BENCHMARK(RewriteWithTwoTriggers);

void JsonBodyTemplate10KiB(benchmark::State& state) {
  Json items = Json::array();
  // The array is rendered again after each entry to measure it. An entry takes 35 to 37 bytes when
  // written compactly, plus a comma, so the loop ends at roughly 270 entries.
  while (items.dump().size() < 10 * 1024) {
    items.push_back({{"sku", "sku-" + std::to_string(items.size())}, {"qty", 2}, {"price", 9.5}});
  }
  // Index 0 counts as false in the "if", so a comma precedes each entry but the first and the
  // output stays valid JSON: {"count":2,"skus":["sku-0","sku-1"]} for two entries.
  std::string source = R"({"count":{{len .items}},"skus":[{{range $i, $e := .items}}{{if $i}},{{end}}"{{$e.sku}}"{{end}}]})";
  auto api = Api({{"transform",
                   {{{"path", "/orders"}, {"method", "POST"},
                     {"template_data", {{"input_type", "json"}, {"template_mode", "blob"},
                                        {"template_source", orv::base64::StdEncode(source)}}}}}}});
  middleware::transform::TransformMiddleware step(*api->spec);
  RunOnce(state, step, *api, Post("/api/orders", Json{{"items", items}}.dump()));
  // Counts the bytes of the input body only, not those of the template's output.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Json{{"items", items}}.dump().size()));
}
BENCHMARK(JsonBodyTemplate10KiB);

// The order meets each rule of the schema, so validation cannot stop early at an error and has to
// look at all 20 items.
void SchemaValidationOfAnOrder(benchmark::State& state) {
  Json schema = {
      {"type", "object"},
      {"required", {"customer", "items"}},
      {"properties",
       {{"customer",
         {{"type", "object"},
          {"required", {"name", "email"}},
          {"properties", {{"name", {{"type", "string"}, {"minLength", 1}}},
                          {"email", {{"type", "string"}, {"format", "email"}}}}}}},
        {"items",
         {{"type", "array"},
          {"minItems", 1},
          {"items", {{"type", "object"},
                     {"required", {"sku", "qty"}},
                     {"properties", {{"sku", {{"type", "string"}, {"pattern", "^sku-[0-9]+$"}}},
                                     {"qty", {{"type", "integer"}, {"minimum", 1}}}}}}}}},
        {"note", {{"type", "string"}, {"maxLength", 500}}}}}};
  Json order = {{"customer", {{"name", "Ann"}, {"email", "ann@example.com"}}},
                {"items", Json::array()},
                {"note", "leave at the door"}};
  // Quantities run from 1 to 20, which respects the minimum of 1, and the names sku-0 to sku-19
  // fit the pattern.
  for (int i = 0; i < 20; ++i) order["items"].push_back({{"sku", "sku-" + std::to_string(i)}, {"qty", 1 + i}});
  auto api = Api({{"validate_json", {{{"path", "/orders"}, {"method", "POST"}, {"schema", schema}}}}});
  middleware::transform::ValidateJSON step(*api->spec);
  RunOnce(state, step, *api, Post("/api/orders", order.dump()));
}
BENCHMARK(SchemaValidationOfAnOrder);

}  // namespace

BENCHMARK_MAIN();
