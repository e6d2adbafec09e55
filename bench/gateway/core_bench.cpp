// Per-request costs of the gateway core: a chain with no steps, a chain of three steps that
// pass, finding the API of a path among many, and the whole front handler for an API and for
// the liveness route.
#include <benchmark/benchmark.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/listener/front.hpp"
#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace {

using namespace orv::gatewaylib;

// A step that does no work of its own, so the time it adds to a chain is the chain's cost of
// calling a step.
class Pass : public middleware::Middleware {
 public:
  std::string Name() const override { return "Pass"; }
  middleware::Outcome ProcessRequest(middleware::Exchange&, const middleware::Json&) override {
    return middleware::Outcome::Next();
  }
};

// Holds a single template, error.json. The result is dereferenced unchecked, so the text here has
// to be one that FromTexts accepts.
std::shared_ptr<const middleware::ErrorTemplates> Templates() {
  return *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
}

// Builds a chain of the given number of Pass steps, each its own object, over an API with an empty
// definition. The final handler only writes "ok", which keeps the handler's share of the time
// small and equal for every length.
std::shared_ptr<const middleware::Chain> MakeChain(int steps) {
  auto api = std::make_shared<middleware::ApiContext>();
  api->spec = apispec::MakeSpec({}, config::Global());
  std::vector<std::shared_ptr<middleware::Middleware>> made;
  for (int i = 0; i < steps; ++i) made.push_back(std::make_shared<Pass>());
  return *middleware::Chain::Build(api, made, Templates(),
                                   [](middleware::Exchange& x) { x.response.Write("ok"); });
}

// The chain and request are built once and reused; only the response is made anew, so each pass
// writes into an empty one. The argument is the number of steps: the row for 3 less the row for 0,
// divided by three, gives roughly the cost of one step.
void ServeChain(benchmark::State& state) {
  auto chain = MakeChain(static_cast<int>(state.range(0)));
  orv::platform::http::Request request;
  request.method = "GET";
  request.path = "/api/x";
  for (auto _ : state) {
    orv::platform::http::Response response;
    chain->Serve(request, response);
    benchmark::DoNotOptimize(response.Body().data());
  }
}
BENCHMARK(ServeChain)->Arg(0)->Arg(3);

// Loads count APIs under "/service-0/", "/service-1/" and so on. The closing slash keeps the paths
// apart: "/service-1/" is not a prefix of "/service-10/orders", though "/service-1" would be.
std::shared_ptr<const loader::World> ManyApis(int count) {
  loader::Definitions definitions;
  for (int i = 0; i < count; ++i) {
    auto d = std::make_shared<apidef::APIDefinition>();
    d->APIID = "api" + std::to_string(i);
    d->Proxy.ListenPath = "/service-" + std::to_string(i) + "/";
    definitions.push_back(d);
  }
  return loader::LoadApps(
      definitions, nullptr,
      [](const std::shared_ptr<const middleware::ApiContext>&,
         const std::shared_ptr<loader::LoadScope>&) {
        // Only the final handler is filled in, so the APIs add no steps of their own to what
        // FrontRequest measures.
        loader::ChainParts parts;
        parts.final_handler = [](middleware::Exchange& x) { x.response.Write("ok"); };
        return parts;
      },
      Templates());
}

void FindApi(benchmark::State& state) {
  auto world = ManyApis(static_cast<int>(state.range(0)));
  // Aims at the API in the middle of the list: with 10 APIs the path is "/service-5/orders/1",
  // with 100 it is "/service-50/orders/1".
  std::string path = "/service-" + std::to_string(state.range(0) / 2) + "/orders/1";
  for (auto _ : state) benchmark::DoNotOptimize(world->router.Find("gw", path));
}
BENCHMARK(FindApi)->Arg(10)->Arg(100);

// Argument 0 asks for the liveness route and 1 for an API. Both rows load the same 100 APIs, so
// they differ in the path alone.
void FrontRequest(benchmark::State& state) {
  auto world = ManyApis(100);
  orv::platform::http::Request request;
  request.method = "GET";
  // The first path must equal the route name handed to ServeRequest below, and the second must
  // fall under a listen path that ManyApis(100) makes.
  request.path = state.range(0) == 0 ? "/hello" : "/service-50/orders/1";
  for (auto _ : state) {
    orv::platform::http::Response response;
    listener::ServeRequest(*world, "/hello", request, response);
    benchmark::DoNotOptimize(response.Body().data());
  }
}
BENCHMARK(FrontRequest)->Arg(0)->Arg(1);

// A key session as a node reads it on every authenticated request: two APIs with URL rules,
// limits, policies, tags and metadata.
const std::string& RealisticSession() {
  static const std::string text = R"({"last_check":0,"allowance":1000,"rate":1000,"per":60,
    "throttle_interval":-1,"throttle_retry_limit":-1,"max_query_depth":-1,
    "date_created":"2026-11-02T10:00:00Z","expires":1893456000,"quota_max":10000,
    "quota_renews":1767225600,"quota_remaining":9876,"quota_renewal_rate":2592000,
    "access_rights":{"a1b2c3":{"api_name":"Orders","api_id":"a1b2c3","versions":["Default"],
      "allowed_urls":[{"url":"/orders/{id}","methods":["GET","PUT"]},
        {"url":"/orders","methods":["GET","POST"]}],"restricted_types":[],
      "limit":{"rate":1000,"per":60,"throttle_interval":-1,"throttle_retry_limit":-1,
        "max_query_depth":-1,"quota_max":10000,"quota_renews":1767225600,
        "quota_remaining":9876,"quota_renewal_rate":2592000},"allowance_scope":""},
      "d4e5f6":{"api_name":"Payments","api_id":"d4e5f6","versions":["v1","v2"],
      "allowed_urls":[],"restricted_types":[],"limit":null,"allowance_scope":""}},
    "org_id":"5e44bd8a7b8bf085e9354449","oauth_client_id":"","oauth_keys":{},
    "basic_auth_data":{"user":"","password":"","hash_type":""},"jwt_data":{"secret":""},
    "hmac_enabled":false,"hmac_string":"","is_inactive":false,"apply_policy_id":"",
    "apply_policies":["gold","partner"],"data_expires":0,"monitor":{"trigger_limits":[80,95]},
    "enable_detailed_recording":false,"meta_data":{"tier":"gold","customer":"acme"},
    "tags":["gold","eu"],"alias":"acme-prod","last_updated":"1764672000",
    "id_extractor_deadline":0,"session_lifetime":0})";
  return text;
}

void SessionDecode(benchmark::State& state) {
  // Decodes once before timing and expects both APIs in the access rights, so that a sample which
  // no longer fits the session type stops the row instead of timing a failed decode.
  user::SessionState check;
  if (!orv::record::FromJson(RealisticSession(), check) || check.AccessRights.size() != 2) {
    state.SkipWithError("the sample session does not decode");
    return;
  }
  for (auto _ : state) {
    // A new session on each pass keeps the decoder from writing over fields already filled by the
    // last one; making and destroying it is part of the time.
    user::SessionState session;
    benchmark::DoNotOptimize(orv::record::FromJson(RealisticSession(), session));
  }
}
BENCHMARK(SessionDecode);

// The floor: the same text parsed into a generic JSON value, nothing decoded.
void SessionPlainParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(RealisticSession()));
}
BENCHMARK(SessionPlainParse);

// Measures merging two policies into a session. Both grant the same API, a1b2c3, so the merge
// meets one right twice instead of two separate rights.
void PolicyMerge(benchmark::State& state) {
  session::PolicyMap policies;
  for (std::string id : {"gold", "partner"}) {
    user::Policy policy;
    policy.ID = id;
    // The rates differ, 1000 against 500 per 60 seconds, so the two policies don't agree on every
    // limit; the quota is the same in both.
    policy.Rate = id == "gold" ? 1000 : 500;
    policy.Per = 60;
    policy.QuotaMax = 10000;
    user::AccessDefinition right;
    right.APIID = "a1b2c3";
    right.Versions = {"Default"};
    right.AllowedURLs.push_back({"/orders", {"GET"}});
    policy.AccessRights["a1b2c3"] = right;
    policy.Tags = {id};
    policies[id] = policy;
  }
  user::SessionState base;
  // The names must match the keys of the policies map filled above.
  base.SetPolicies({"gold", "partner"});
  for (auto _ : state) {
    // ApplyPolicies works on the session it is given, so each pass starts from a copy of the
    // unmerged base. The copy is timed as well.
    user::SessionState session = base;
    benchmark::DoNotOptimize(session::ApplyPolicies(session, policies, nullptr));
  }
}
BENCHMARK(PolicyMerge);

}  // namespace

BENCHMARK_MAIN();
