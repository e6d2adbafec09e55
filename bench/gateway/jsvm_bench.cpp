// JavaScript runs: an empty heap on the process's allocator and in an arena (what preparing one
// copy of a VM starts from), a run on a copy of an API's VM (a heap of the VM's pool, put back
// to its saved state after the run), and the whole middleware step around it (request object
// built, script run, result applied), also from 16 threads, and a virtual endpoint's step
// (request object built, function run, its answer read and written). The copy rows report the VM's
// copies, the resident memory of those idle when the row ends and the bytes a run copies to
// put its heap back.
#include <benchmark/benchmark.h>

#include <fstream>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/jsvm/steps/js_middleware.hpp"
#include "gatewaylib/jsvm/steps/virtual_endpoint.hpp"
#include "lib/base64/base64.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace gw = orv::gatewaylib;

constexpr const char* kHook = R"(
var benchPre = new OrvJS.OrvMiddleware.NewMiddleware({});
benchPre.NewProcessRequest(function(request, session, spec) {
  request.SetHeaders["X-Bench"] = "1";
  return benchPre.ReturnData(request, {});
});
)";

struct Fixture {
  orv::test_support::TempDir dir;
  std::shared_ptr<const gw::middleware::ApiContext> api;
  std::shared_ptr<gw::jsvm::JSVM> vm;

  Fixture() {
    gw::config::SetGlobal([](gw::config::Config& c) { c.EnableJSVM = true; });
    std::ofstream(dir.path() + "/pre.js") << kHook;
    api = orv::test_support::ApiWith(
        {}, {},
        {{"custom_middleware",
          {{"pre", {{{"name", "benchPre"}, {"path", dir.path() + "/pre.js"}}}}}}});
    vm = gw::jsvm::ApiVM(api);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_EmptyHeap(benchmark::State& state) {
  for (auto _ : state) {
    orv::gatewaylib::jsvm::ScriptHeap heap(nullptr);
    benchmark::DoNotOptimize(heap.ctx());
  }
}
BENCHMARK(BM_EmptyHeap);

void BM_EmptyHeapInArena(benchmark::State& state) {
  for (auto _ : state) {
    auto arena = gw::jsvm::ScriptArena::Reserve(gw::jsvm::HeapPool::kArenaCapacity);
    orv::gatewaylib::jsvm::ScriptHeap heap(nullptr, std::move(*arena));
    benchmark::DoNotOptimize(heap.ctx());
  }
}
BENCHMARK(BM_EmptyHeapInArena);

void ReportCopies(benchmark::State& state, const gw::jsvm::JSVM& vm) {
  const auto& copies = vm.Copies();
  // The same figures from every thread: averaged, not summed.
  state.counters["kept"] =
      benchmark::Counter(static_cast<double>(copies.Kept()), benchmark::Counter::kAvgThreads);
  state.counters["idle_resident_KiB"] = benchmark::Counter(
      static_cast<double>(copies.IdleResidentBytes()) / 1024, benchmark::Counter::kAvgThreads);
  // What every run copies to put its heap back.
  state.counters["restored_KiB"] = benchmark::Counter(
      static_cast<double>(copies.RestoredBytes()) / 1024, benchmark::Counter::kAvgThreads);
}

void BM_RunOnCopy(benchmark::State& state) {
  auto& f = Shared();
  for (auto _ : state) {
    auto value = f.vm->RunOnCopy("1;");
    if (!value) state.SkipWithError(value.error().message.c_str());
    benchmark::DoNotOptimize(value);
  }
  ReportCopies(state, *f.vm);
}
BENCHMARK(BM_RunOnCopy);

void BM_JavaScriptPreHookStep(benchmark::State& state) {
  auto& f = Shared();
  gw::jsvm::JSMiddleware step(f.vm, "benchPre", {.pre = true});
  for (auto _ : state) {
    auto request = orv::test_support::MakeRequest("GET", "/api/things?x=1");
    request.headers.Set("Accept", "application/json");
    auto run = orv::test_support::RunStep(step, *f.api, request);
    if (request.headers.Get("X-Bench") != "1") state.SkipWithError("the hook did not run");
    benchmark::DoNotOptimize(run);
  }
  ReportCopies(state, *f.vm);
}
// Also from 16 threads at once: the copies made for them, and what they keep in memory.
BENCHMARK(BM_JavaScriptPreHookStep)->Threads(1)->Threads(16);

void BM_VirtualEndpointStep(benchmark::State& state) {
  Shared();  // the JavaScript VMs enabled
  const std::string source =
      "function hello() { return OrvJsResponse({Body: 'hello', Code: 200}, {}); }";
  auto api = orv::test_support::ApiWith(
      {{"virtual",
        {{{"response_function_name", "hello"},
          {"function_source_type", "blob"},
          {"function_source_uri", orv::base64::StdEncode(source)},
          {"path", "/hello"},
          {"method", "GET"}}}}});
  auto vm = gw::jsvm::ApiVM(api);
  gw::jsvm::VirtualEndpoint step(vm);
  for (auto _ : state) {
    auto request = orv::test_support::MakeRequest("GET", "/api/hello");
    auto run = orv::test_support::RunStep(step, *api, request);
    if (run.outcome.flow != gw::middleware::Flow::kAnswered) {
      state.SkipWithError("nothing answered");
    }
    benchmark::DoNotOptimize(run);
  }
  ReportCopies(state, *vm);
}
BENCHMARK(BM_VirtualEndpointStep);

}  // namespace

BENCHMARK_MAIN();
