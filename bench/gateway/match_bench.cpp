// The walk of a version's path rules for one request: through the regular expressions' result
// cache and straight on the engine (as matching does, since the cache did not win here), for a
// few rule counts and for paths that repeat (cache hits) or never repeat (misses); and the
// whole request check.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/apispec/api_spec.hpp"

namespace {

using namespace orv::gatewaylib;
using Json = orv::record::Json;

std::shared_ptr<apispec::APISpec> SpecWithRules(int count) {
  Json white = Json::array();
  Json timeouts = Json::array();
  for (int i = 0; i < count; ++i) {
    white.push_back({{"path", "/svc" + std::to_string(i) + "/{id}/items"},
                     {"method_actions", {{"GET", {{"action", "no_action"}}}}}});
    timeouts.push_back({{"path", "/svc" + std::to_string(i) + "/slow"}, {"method", "GET"},
                        {"timeout", 5}});
  }
  Json definition = {
      {"api_id", "bench"},
      {"proxy", {{"listen_path", "/"}}},
      {"version_data",
       {{"not_versioned", true},
        {"versions",
         {{"Default",
           {{"name", "Default"},
            {"use_extended_paths", true},
            {"extended_paths", {{"white_list", white}, {"hard_timeouts", timeouts}}}}}}}}}};
  apidef::APIDefinition d;
  (void)orv::record::FromJson(definition.dump(), d);
  return apispec::MakeSpec(d, config::Global());
}

std::string PathFor(int count, std::int64_t n, bool repeat) {
  int rule = static_cast<int>(n % count);
  std::int64_t id = repeat ? 42 : n;
  return "/svc" + std::to_string(rule) + "/" + std::to_string(id) + "/items";
}

// The whole check of a request, as the version check runs it.
void RequestValid(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  bool repeat = state.range(1) != 0;
  auto spec = SpecWithRules(count);
  orv::platform::http::Request request;
  request.method = "GET";
  std::int64_t n = 0;
  for (auto _ : state) {
    request.path = PathFor(count, n++, repeat);
    ctx::RequestContext context;
    benchmark::DoNotOptimize(spec->RequestValid(request, context).allowed);
  }
}
BENCHMARK(RequestValid)->ArgsProduct({{4, 32}, {1, 0}})->ArgNames({"rules", "repeat"});

// The rule walk through the result cache.
void WalkCached(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  bool repeat = state.range(1) != 0;
  auto spec = SpecWithRules(count);
  const auto& rules = spec->RxPaths.at("Default");
  std::int64_t n = 0;
  for (auto _ : state) {
    std::string path = PathFor(count, n++, repeat);
    const apispec::URLSpec* found = nullptr;
    for (const auto& rule : rules) {
      if (rule.Spec.MatchString(path)) {
        found = &rule;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(WalkCached)->ArgsProduct({{4, 32}, {1, 0}})->ArgNames({"rules", "repeat"});

// The same walk straight on the engine (as matching does): no key built, no cache looked up.
void WalkUncached(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  bool repeat = state.range(1) != 0;
  auto spec = SpecWithRules(count);
  const auto& rules = spec->RxPaths.at("Default");
  std::int64_t n = 0;
  for (auto _ : state) {
    std::string path = PathFor(count, n++, repeat);
    const apispec::URLSpec* found = nullptr;
    for (const auto& rule : rules) {
      if (rule.Spec.Engine() && re2::RE2::PartialMatch(path, *rule.Spec.Engine())) {
        found = &rule;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(WalkUncached)->ArgsProduct({{4, 32}, {1, 0}})->ArgNames({"rules", "repeat"});

}  // namespace

BENCHMARK_MAIN();
