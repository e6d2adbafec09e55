// Per-request costs of the gateway core: a chain with no steps, a chain of three steps that
// pass, finding the API of a path among many, and the whole front handler for an API and for
// the liveness route.
#include <benchmark/benchmark.h>

#include "gatewaylib/listener/front.hpp"
#include "gatewaylib/loader/api_loader.hpp"

namespace {

using namespace orv::gatewaylib;

class Pass : public middleware::Middleware {
 public:
  std::string Name() const override { return "Pass"; }
  middleware::Outcome ProcessRequest(middleware::Exchange&, const middleware::Json&) override {
    return middleware::Outcome::Next();
  }
};

std::shared_ptr<const middleware::ErrorTemplates> Templates() {
  return *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
}

std::shared_ptr<const middleware::Chain> MakeChain(int steps) {
  auto api = std::make_shared<middleware::ApiContext>();
  api->definition = std::make_shared<apidef::APIDefinition>();
  std::vector<std::shared_ptr<middleware::Middleware>> made;
  for (int i = 0; i < steps; ++i) made.push_back(std::make_shared<Pass>());
  return *middleware::Chain::Build(api, made, Templates(), [](middleware::Exchange& x) {
    x.response.Write("ok");
  });
}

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
      [](const apidef::APIDefinition&) {
        loader::ChainParts parts;
        parts.final_handler = [](middleware::Exchange& x) { x.response.Write("ok"); };
        return parts;
      },
      Templates());
}

void FindApi(benchmark::State& state) {
  auto world = ManyApis(static_cast<int>(state.range(0)));
  std::string path = "/service-" + std::to_string(state.range(0) / 2) + "/orders/1";
  for (auto _ : state) benchmark::DoNotOptimize(world->router.Find("gw", path));
}
BENCHMARK(FindApi)->Arg(10)->Arg(100);

void FrontRequest(benchmark::State& state) {
  auto world = ManyApis(100);
  orv::platform::http::Request request;
  request.method = "GET";
  request.path = state.range(0) == 0 ? "/hello" : "/service-50/orders/1";
  for (auto _ : state) {
    orv::platform::http::Response response;
    listener::ServeRequest(*world, "/hello", request, response);
    benchmark::DoNotOptimize(response.Body().data());
  }
}
BENCHMARK(FrontRequest)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
