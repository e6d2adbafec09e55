// A co-process hook's round trip through the Python driver: the object serialised, handed to
// the test dispatcher module (tests/support/plugins/dispatcher.py) in the embedded interpreter,
// and the returned object decoded; also the request step around it (object built from a
// request, dispatched, applied).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/coprocess/coprocess_middleware.hpp"
#include "gatewaylib/dlpython/python_dispatcher.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace gw = orv::gatewaylib;

// Starts the interpreter on the first call and hands the same driver to both benchmarks. The
// directory is a static declared before the driver, so it exists while the driver is set up and is
// destroyed only after this static pointer at exit.
std::shared_ptr<gw::coprocess::wire::Dispatcher> Driver() {
  static orv::test_support::TempDir dir;
  static auto driver = [] {
    auto python = std::filesystem::path(dir.path()) / "coprocess" / "python";
    std::filesystem::create_directories(python);
    // The module has to be in place before the driver starts, because the configuration below
    // points the Python path prefix at this directory.
    std::filesystem::copy_file(ORV_TEST_DISPATCHER, python / "dispatcher.py");
    gw::config::Config conf;
    conf.CoProcessOptions.PythonPathPrefix = dir.path();
    conf.CoProcessOptions.EnableCoProcess = true;
    conf.MiddlewarePath = dir.path();
    gw::config::SetGlobal(conf);
    auto started = gw::dlpython::NewPythonDispatcher(conf);
    if (!started) throw std::runtime_error(started.error().message);
    // Registered under the name that BM_PythonPreHookStep gives its step, which is passed no
    // driver object.
    gw::coprocess::wire::SetLoadedDriver("python", *started);
    return *started;
  }();
  return driver;
}

void BM_PythonDispatchRoundTrip(benchmark::State& state) {
  auto driver = Driver();
  gw::coprocess::wire::Object object;
  object.set_hook_name("pre_hook");
  object.mutable_request()->set_url("/api/things?x=1");
  (*object.mutable_request()->mutable_headers())["Accept"] = "application/json";
  // The object is filled once outside the loop, so its building is not part of the time.
  for (auto _ : state) {
    auto answer = driver->Dispatch(object);
    if (!answer) state.SkipWithError(answer.error().message.c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_PythonDispatchRoundTrip);

void BM_PythonPreHookStep(benchmark::State& state) {
  // Called for its effects, the global configuration and the registered driver; the pointer is not
  // needed here.
  Driver();
  auto api = orv::test_support::ApiWith(orv::record::Json::object(), orv::record::Json::object(),
                                        {{"custom_middleware", {{"driver", "python"}}}});
  gw::coprocess::CoProcessMiddleware step({gw::coprocess::wire::HookType::Pre, "pre_hook", false},
                                      "python");
  for (auto _ : state) {
    // A new request for each pass, so that no pass sees what the hook did to an earlier one;
    // building it counts towards the time.
    auto request = orv::test_support::MakeRequest("GET", "/api/things?x=1");
    auto run = orv::test_support::RunStep(step, *api, request);
    if (run.outcome.flow != gw::middleware::Flow::kNext) state.SkipWithError("the hook failed");
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_PythonPreHookStep);

}  // namespace

BENCHMARK_MAIN();
