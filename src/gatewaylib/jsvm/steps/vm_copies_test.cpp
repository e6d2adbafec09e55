// The copies a VM's runs use: each run starts from the state the VM was loaded to, whatever the
// runs before it did, ended or broke; many threads run copies of one VM at once.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/jsvm/vm/api_vm.hpp"
#include "gatewaylib/jsvm/steps/js_middleware.hpp"
#include "gatewaylib/jsvm/scriptapi/script_json.hpp"
#include "gatewaylib/jsvm/vm/jsvm.hpp"
#include "lib/record/json.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using test_support::CaseCode;

std::shared_ptr<JSVM> LoadedVM(int timeout_seconds = 1) {
  auto conf = std::make_shared<config::Config>();
  conf->JSVMTimeout = timeout_seconds;
  auto vm = JSVM::Init(nullptr, conf, log::Shared().Base());
  EXPECT_TRUE(vm->LoadSource(R"(
      var counter = 0;
      var shared = {list: [1, 2]};
      function bump() { counter++; return counter; }
      function probe() {
        return [typeof leaked, counter, shared.list.length, typeof Array.prototype.extra,
                ({}).polluted, Object.keys(this).length, JSON.stringify({a: [1]}),
                Math.max(1, 2), String([1, 2].concat([3])), "ab".toUpperCase()].join("|");
      })",
                             "state.js"));
  return vm;
}

constexpr const char* kSpoil = R"(
    leaked = 1; counter = 99; shared.list.push(3); var added = "x";
    Array.prototype.extra = function() {}; Object.prototype.polluted = "yes";
    Math.max = null; JSON.stringify = function() { return "spoiled"; };
    String.prototype.toUpperCase = function() { return "no"; };
    var big = []; for (var i = 0; i < 20000; i++) big.push({i: i, s: "v" + i});
)";

TEST(VmCopiesTest, NothingARunDoesReachTheNextOneEvenWhenItTimesOutOrRunsOutOfMemory) {
  auto vm = LoadedVM(3);  // room for the spoiling runs under a sanitizer on a busy machine
  const std::string clean = vm->RunOnCopy("probe();").value_or("<failed>");
  ASSERT_EQ(clean.substr(0, 17), "undefined|0|2|und") << clean;
  struct Case {
    std::string tail;  // what the spoiling run does after changing everything
    bool fails;
    bool timeout;
  };
  const Case cases[] = {
      {"'done';", false, false},
      {"throw new Error('broke');", true, false},
      {"for (;;) {}", true, true},
      {"var s = 'x'; for (;;) { s += s; }", true, false},  // fills the whole arena
  };
  for (const auto& c : cases) {
    auto spoiled = vm->RunOnCopy(std::string(kSpoil) + c.tail);
    ASSERT_EQ(spoiled.has_value(), !c.fails)
        << c.tail << (spoiled ? "" : spoiled.error().message);
    if (c.fails) {
      EXPECT_EQ(spoiled.error().Is(ErrorKind::kTimeout), c.timeout) << spoiled.error().message;
    }
    EXPECT_EQ(vm->RunOnCopy("probe();").value_or("<failed>"), clean) << c.tail;
    EXPECT_EQ(vm->RunOnCopy("bump();").value_or("<failed>"), "1") << c.tail;
  }
  // The arena of the run that filled it gave its pages back when it was put back.
  EXPECT_LT(vm->Copies().IdleResidentBytes(), std::size_t{16} << 20);
}

TEST(VmCopiesTest, MathRandomDiffersBetweenRuns) {
  auto vm = LoadedVM();
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) seen.insert(vm->RunOnCopy("String(Math.random());").value_or(""));
  EXPECT_EQ(seen.size(), 5u);
}

TEST(VmCopiesTest, CallOnCopyRunsAsTheSourceTextWould) {
  auto vm = LoadedVM();
  ASSERT_TRUE(vm->LoadSource(R"(
      var obj = {base: 10, method: function(list) { return this.base + list.length; },
                 notfn: 3};
      function plain(value) { return (this === Function("return this")()) + ":" +
                                     JSON.stringify(value); })",
                             "calls.js"));
  struct Case {
    std::string function;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"obj.method", {"[1, 2]"}},          // a method sees its object
      {"plain", {R"({"a": "\u2028"})"}},   // a plain function is called on the global object
      {"plain", {"undefined"}},            // not JSON: compiled as source text
      {"(function(x) { return x * 2; })", {"21"}},  // not a name
      {"missing", {"1"}},                  // errors as the source text gives them
      {"obj.notfn", {}},
      {"obj.absent.deeper", {}},
      {"plain", {""}},                     // an empty argument text: compiled
  };
  for (const auto& c : cases) {
    std::string source = c.function + "(";
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      source += (i > 0 ? ", " : "") + c.arguments[i];
    }
    source += ");";
    auto compiled = vm->RunOnCopy(source);
    ScriptResult called = c.arguments.empty()
                              ? vm->CallOnCopy(c.function, {})
                              : vm->CallOnCopy(c.function, {c.arguments[0]});
    ASSERT_EQ(called.has_value(), compiled.has_value()) << source;
    if (compiled) {
      EXPECT_EQ(*called, *compiled) << source;
    } else {
      EXPECT_EQ(called.error().message, compiled.error().message) << source;
    }
  }
  EXPECT_EQ(vm->CallOnCopy("obj.method", {"[1, 2]"}).value_or(""), "12");
  EXPECT_EQ(vm->CallOnCopy("plain", {"[]"}).value_or(""), "true:[]");
}

TEST(VmCopiesTest, SourcesLoadedAfterCopiesWereMadeReachTheNextRuns) {
  auto vm = LoadedVM();
  EXPECT_EQ(vm->RunOnCopy("typeof later;").value_or(""), "undefined");
  ASSERT_TRUE(vm->LoadSource("var later = 1;", "later.js"));
  EXPECT_EQ(vm->RunOnCopy("typeof later;").value_or(""), "number");
}

// Prepares each new heap with its number (`made`, counting from 1) and a `counter` of 0.
HeapPool::Prepare NumberedPreparation(int& prepared) {
  return [&prepared](ScriptHeap& heap) -> Status {
    ++prepared;
    auto ran = heap.Evaluate("var counter = 0; var made = " + std::to_string(prepared) + ";");
    if (!ran) return std::unexpected(ran.error());
    return Ok();
  };
}

TEST(VmCopiesTest, APoolThatIsAllTakenMakesCopiesForOneRunAlone) {
  HeapPool pool(nullptr, 1, HeapPool::kArenaCapacity);
  int prepared = 0;
  auto prepare = NumberedPreparation(prepared);
  {
    auto kept = pool.Take(prepare);
    auto alone = pool.Take(prepare);  // the one kept heap is taken
    ASSERT_TRUE(kept && alone);
    EXPECT_EQ((*kept)->Evaluate("made;").value_or(""), "1");
    EXPECT_EQ((*alone)->Evaluate("made;").value_or(""), "2");
    EXPECT_EQ(pool.Kept(), 1u);
  }
  auto again = pool.Take(prepare);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Evaluate("made;").value_or(""), "1");  // the kept heap, as saved
  EXPECT_EQ(prepared, 2);
  EXPECT_EQ(pool.Kept(), 1u);
}

// A thread gets back the heap it gave back last, even when another was given back after it, and
// whichever thread takes a heap, the runs before left nothing in it, the run of the thread
// itself or one that ran on another thread.
TEST(VmCopiesTest, AThreadGetsItsOwnHeapBackAndNoRunReachesTheNext) {
  HeapPool pool(nullptr, 2, HeapPool::kArenaCapacity);
  int prepared = 0;
  auto prepare = NumberedPreparation(prepared);
  auto probe = [](ScriptHeap& heap) {
    return heap.Evaluate("[made, counter, typeof leaked].join();").value_or("<failed>");
  };
  auto spoil = [](ScriptHeap& heap) {
    return heap.Evaluate("counter = 9; leaked = 1; var big = []; "
                         "for (var i = 0; i < 5000; i++) big.push({s: 'v' + i}); made;")
        .value_or("<failed>");
  };

  auto first = pool.Take(prepare);
  auto second = pool.Take(prepare);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(spoil(**first), "1");
  ASSERT_EQ(spoil(**second), "2");
  // The other thread lives through the whole test, so no thread id is reused.
  std::promise<void> given_back, go_on;
  std::string seen[2];
  std::thread other([&, lease = std::make_optional(std::move(*second))]() mutable {
    lease.reset();
    given_back.set_value();
    go_on.get_future().wait();
    auto own = pool.Take(prepare);
    auto spare = pool.Take(prepare);
    if (!own || !spare) return;
    seen[0] = probe(**own);
    seen[1] = probe(**spare);
    spoil(**own);
  });
  given_back.get_future().wait();
  { auto given_back_here = std::move(*first); }  // given back after the other thread's
  for (int round = 0; round < 2; ++round) {
    auto again = pool.Take(prepare);
    ASSERT_TRUE(again);
    EXPECT_EQ(probe(**again), "1,0,undefined") << round;
    EXPECT_EQ(spoil(**again), "1");
  }
  go_on.set_value();
  other.join();
  EXPECT_EQ(seen[0], "2,0,undefined");
  EXPECT_EQ(seen[1], "1,0,undefined");
  auto last = pool.Take(prepare);  // this thread's heap went to the other one: the last given back
  ASSERT_TRUE(last);
  EXPECT_EQ(probe(**last), "2,0,undefined");
  EXPECT_EQ(prepared, 2);
}

// An empty session's text is passed to most runs, and copies keep it decoded: a run that changes
// its value leaves the next run the value as decoded, and two arguments of that text are still
// two objects.
TEST(VmCopiesTest, ArgumentsKeptDecodedAreFreshInEveryRun) {
  auto vm = LoadedVM();
  ASSERT_TRUE(vm->LoadSource(R"(
      function touch(a, b) {
        var before = a.quota_max + "," + b.quota_max + "," + (a === b);
        a.quota_max = 7; b.quota_max = 8;
        return before;
      })",
                             "touch.js"));
  const std::string empty = record::ToJson(user::SessionState{});
  const std::string other = R"({"quota_max": 3})";
  const std::string source = "touch(" + empty + ", " + empty + ");";
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(vm->CallOnCopy("touch", {empty, empty}).value_or(""), "0,0,false");
    EXPECT_EQ(vm->CallOnCopy("touch", {other, empty}).value_or(""), "3,0,false");
    EXPECT_EQ(vm->RunOnCopy(source).value_or(""), "0,0,false");
  }
}

// A request object is made from the VM's kept blank one, only its differing members decoded:
// what a run changes in it is gone in the next run, and two request arguments are two objects.
TEST(VmCopiesTest, RequestObjectsMadeFromAKeptOneAreFreshInEveryRun) {
  auto vm = LoadedVM();
  ASSERT_TRUE(vm->LoadSource(R"(
      function req(a, b) {
        var seen = [a.URL, a.Headers.Host, a.Method, JSON.stringify(a.SetHeaders),
                    a.ReturnOverrides.ResponseCode, a === b, b.URL, JSON.stringify(b.SetHeaders)];
        a.SetHeaders.X = "1"; a.ReturnOverrides.ResponseCode = 500; a.URL = "changed";
        b.SetHeaders.Y = 2; delete a.Method;
        return seen.join("|");
      })",
                             "req.js"));
  auto text_of = [](std::string method, std::string target) {
    auto request = test_support::MakeRequest(method, target);
    request.headers.Set("Host", "a.example");
    return MiniRequestJson(request).value_or("");
  };
  const std::string first = text_of("GET", "/one?x=1");
  const std::string second = text_of("POST", "/two");
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(vm->CallOnCopy("req", {first, second}).value_or(""),
              "/one?x=1|a.example|GET|{}|0|false|/two|{}")
        << run;
    EXPECT_EQ(vm->CallOnCopy("req", {second, first}).value_or(""),
              "/two|a.example|POST|{}|0|false|/one?x=1|{}")
        << run;
    EXPECT_EQ(vm->RunOnCopy("req(" + first + ", " + first + ");").value_or(""),
              "/one?x=1|a.example|GET|{}|0|false|/one?x=1|{}")
        << run;
  }
}

TEST(VmCopiesTest, SixteenThreadsRunOneApisMiddlewareAtOnce) {
  test_support::TempDir dir;
  config::SetGlobal([](config::Config& c) {
    c.EnableJSVM = true;
    c.JSVMTimeout = 5;
  });
  std::ofstream(dir.path() + "/echo.js") << R"(
      var runs = 0;
      var echo = new OrvJS.OrvMiddleware.NewMiddleware({});
      echo.NewProcessRequest(function(request, session, spec) {
        runs++;
        var text = ""; for (var i = 0; i < 200; i++) { text += request.Headers["X-N"][0]; }
        request.SetHeaders["X-Echo"] = request.Headers["X-N"][0] + ":" + runs + ":" + text.length;
        return echo.ReturnData(request, {});
      });)";
  auto api = test_support::ApiWith(
      {}, {},
      {{"custom_middleware", {{"pre", {{{"name", "echo"}, {"path", dir.path() + "/echo.js"}}}}}}});
  auto vm = ApiVM(api);
  ASSERT_NE(vm, nullptr);
  JSMiddleware step(vm, "echo", {.pre = true});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(t * 1000 + i);
        auto request = test_support::MakeRequest("GET", "/api/x");
        request.headers.Set("X-N", n);
        auto run = test_support::RunStep(step, *api, request);
        const std::string expected = n + ":1:" + std::to_string(200 * n.size());
        if (CaseCode(run.outcome) != 200 || request.headers.Get("X-Echo") != expected) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(vm->Copies().Kept(), HeapPool::DefaultMaxKept());
  EXPECT_GE(vm->Copies().Kept(), 1u);
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
