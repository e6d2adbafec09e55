/*
 * Runs scripts through whole VMs and checks what comes back: the value as text, the lines logged,
 * and the requests that reach a local HTTP stub. The first group covers the functions scripts can
 * call (encoding, logging, HTTP, batches, key data), the second the VM itself: state between runs,
 * time limits, script files, the core library's middleware and the user library. Runs mostly go
 * through a copy of the VM, so one evaluation cannot disturb the next; the tests that need lasting
 * state or the VM's own heap use RunOnVM. Log checks count lines while a LogCapture is alive, so
 * the capture has to exist before the step that logs.
 */
#include "gatewaylib/jsvm/vm/jsvm.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using test_support::LogCapture;

// A null spec gives the event handlers' VM, so these tests need no API definition. Tests that wait
// for the time limit pass 1 to stay short.
std::shared_ptr<JSVM> MakeVM(int timeout_seconds = 0) {
  auto conf = std::make_shared<config::Config>();
  conf->JSVMTimeout = timeout_seconds;
  return JSVM::Init(nullptr, conf, log::Shared().Base());
}

// Evaluates on a copy, so globals set by `code` are gone at the next call. A failed run is
// reported here without ending the test, and the "<failed>" text then makes the caller's
// comparison fail too. The message is read under a condition because error() may not be called on
// a result that holds a value.
std::string Eval(const std::shared_ptr<JSVM>& vm, std::string_view code) {
  auto value = vm->RunOnCopy(code);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message);
  return value.value_or("<failed>");
}

struct ScriptCase {
  std::string code;
  std::string value;
  // Left empty, it skips the log check; it does not assert that nothing was logged.
  std::string logged;  // a log line's part, when the case logs
};

TEST(ScriptApiTest, EncodingAndLogFunctions) {
  const ScriptCase cases[] = {
      {R"(b64dec("YWI"))", "ab", ""},               // unpadded: the second attempt
      {R"(b64dec("YWI="))", "ab", ""},
      {R"(b64dec("!!"))", "undefined", "Failed to base64 decode"},
      {R"(rawb64dec("YWI="))", "undefined", "Failed to base64 decode"},
      {R"(rawb64dec("YWI"))", "ab", ""},
      {R"(b64enc("ab"))", "YWI=", ""},
      {R"(rawb64enc("ab"))", "YWI", ""},
      {R"(b64enc(12))", "MTI=", ""},                 // arguments are converted to text
      {R"(log())", "undefined", "msg=undefined"},
      {R"(log({a: 1}))", "undefined", "msg=\"[object Object]\""},
      {R"(OrvMakeHttpRequest())", "undefined", ""},
      {R"(OrvMakeHttpRequest("{not json"))", "undefined",
       "JSVM: Failed to deserialise HTTP Request object"},
      {R"(OrvMakeHttpRequest(JSON.stringify({Domain: "ftp://x", Resource: "/"})))",
       "undefined", "Request failed"},
      {R"(OrvSetKeyData("k", "{", "1"))", "undefined", "Failed to decode the sesison data"},
      {R"(OrvBatchRequest("["))", "undefined", "Batch request error"},
      {R"(JSON.parse(OrvJsResponse({Body: "x", Code: 201}, {m: "1"})).Response.Code)", "201",
       ""},
  };
  auto vm = MakeVM();
  for (const auto& c : cases) {
    // A new capture for each case, so that the count of 1 cannot include a line logged by an
    // earlier one.
    LogCapture log;
    EXPECT_EQ(Eval(vm, c.code), c.value) << c.code;
    if (!c.logged.empty()) {
      EXPECT_EQ(log.Count(c.logged), 1) << c.code << "\n" << log.Text();
    }
  }
}

TEST(ScriptApiTest, HttpRequestSendsFormDataOrBodyAndAnswersBothSpellings) {
  test_support::HttpStub upstream({.status = 201, .content_type = "text/plain", .body = "made"});
  auto vm = MakeVM();
  // A JavaScript object literal, not JSON: the script itself turns it into text with
  // JSON.stringify. There is form data and no body, and the form's keys are given out of order on
  // purpose.
  std::string request = R"({Method: "POST", Domain: ")" + upstream.url() +
                        R"(", Resource: "/items?x=1", Headers: {"x-one": "1"},
      FormData: {b: "2", a: "1 2"}})";
  auto reply = record::ParseJsonOrThrow<record::Json>(
      Eval(vm, "OrvMakeHttpRequest(JSON.stringify(" + request + "))"));
  // The reply carries the same value under both spellings of a key, so scripts may read either
  // one.
  EXPECT_EQ(reply["Code"], 201);
  EXPECT_EQ(reply["code"], 201);
  EXPECT_EQ(reply["Body"], "made");
  EXPECT_EQ(reply["headers"]["Content-Type"][0], "text/plain");
  auto seen = upstream.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/items?x=1");
  // Form data arrives URL encoded with its keys sorted: b was given first but a is sent first, and
  // the space in "1 2" becomes a plus sign.
  EXPECT_EQ(seen[0].body, "a=1+2&b=2");
  EXPECT_EQ(seen[0].Header("X-One"), "1");
  // The script did not ask for this header; the request function adds it.
  EXPECT_EQ(seen[0].Header("Connection"), "close");

  // Here both a body and form data are given, and the body is what arrives.
  Eval(vm, R"(OrvMakeHttpRequest(JSON.stringify({method: "PUT", body: "raw", domain: ")" +
              upstream.url() + R"(", resource: "/", formdata: {a: "1"}})))");
  seen = upstream.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "PUT");  // keys matched without regard to case
  EXPECT_EQ(seen[1].body, "raw");
}

// The stub accepts the request and stays silent, so just the run's one-second limit can end the
// wait. The script still gets its undefined and finishes with a value, which Eval checks; the
// three-second bound leaves slack for a slow machine.
TEST(ScriptApiTest, HttpRequestEndsWithTheRunsTimeLimit) {
  test_support::HttpStub upstream({.never_answer = true});
  auto vm = MakeVM(1);
  LogCapture log;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Eval(vm, R"(OrvMakeHttpRequest(JSON.stringify({Domain: ")" + upstream.url() +
                        R"(", Resource: "/"})))"),
            "undefined");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(log.Count("Request failed"), 1);
}

TEST(ScriptApiTest, BatchRunsEveryRequestAndAnswersInOrder) {
  test_support::HttpStub upstream({.status = 404, .body = "none"});
  // One path answers 200 and the rest 404, so the two replies differ and a swapped order would
  // show.
  upstream.On("GET", "/a", {.status = 200, .body = "A"});
  auto vm = MakeVM();
  std::string batch = R"({requests: [{method: "GET", relative_url: ")" + upstream.url() +
                      R"(/a"}, {method: "DELETE", relative_url: ")" + upstream.url() +
                      R"(/b", headers: {"X-B": "b"}}], suppress_parallel_execution: true})";
  auto text = Eval(vm, "OrvBatchRequest(JSON.stringify(" + batch + "))");
  auto replies = record::ParseJsonOrThrow<record::Json>(text);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["code"], 200);
  EXPECT_EQ(replies[0]["body"], "A");
  EXPECT_EQ(replies[1]["code"], 404);
  EXPECT_EQ(replies[1]["relative_url"], upstream.url() + "/b");
  // Looked up in the raw text because key order is what is tested: "[" is at 0, "{" at 1, and the
  // first key's quote at 2.
  EXPECT_EQ(text.find("\"relative_url\""), 2u);  // the reply's first key
  EXPECT_EQ(upstream.Requests()[1].Header("X-B"), "b");
}

// A request that cannot be sent gives the all-empty reply, with no word of why; the others
// stand.
TEST(ScriptApiTest, BatchRequestThatCannotConnectGivesTheEmptyReply) {
  test_support::HttpStub upstream({.status = 200, .body = "fine"});
  std::string nowhere;
  {
    // Lives just long enough to yield a URL. The other stub is already listening by then, so the
    // two cannot share a port and the freed one stays unanswered.
    test_support::HttpStub closed({.status = 200});
    nowhere = closed.url();
  }  // nothing listens there now
  auto vm = MakeVM();
  LogCapture log;
  std::string batch = R"({requests: [{relative_url: ")" + nowhere + R"(/x"}, {relative_url: ")" +
                      upstream.url() + R"(/y"}], suppress_parallel_execution: true})";
  auto replies = record::ParseJsonOrThrow<record::Json>(
      Eval(vm, "OrvBatchRequest(JSON.stringify(" + batch + "))"));
  ASSERT_EQ(replies.size(), 2u);
  // Even relative_url is empty, so a script can tell which request failed only by the reply's
  // position.
  EXPECT_EQ(replies[0], record::ParseJsonOrThrow<record::Json>(
                            R"({"relative_url":"","code":0,"headers":null,"body":""})"));
  EXPECT_EQ(replies[1]["code"], 200);
  EXPECT_EQ(replies[1]["body"], "fine");
  EXPECT_EQ(log.Count("Webhook request failed"), 1);
}

TEST(ScriptApiTest, KeyDataGoesThroughTheInstalledAccess) {
  std::vector<std::string> calls;
  // The access is installed for the whole process, not for one VM. The functions record their
  // calls as text, which lets one comparison at the end check arguments and order together.
  SetKeyDataAccess({
      .get = [&](const std::string& key, const std::string& api) {
        calls.push_back("get " + key + " " + api);
        return std::string(R"({"status":"error","message":"Key not found"})");
      },
      .set = [&](const std::string& key, const user::SessionState& s, bool suppress) {
        calls.push_back("set " + key + " " + std::to_string(s.QuotaMax) + " " +
                        (suppress ? "keep" : "reset"));
      },
  });
  auto vm = MakeVM();
  EXPECT_EQ(Eval(vm, R"(JSON.parse(OrvGetKeyData("raw-key", "api1")).message)"), "Key not found");
  // The third argument suppresses the reset when its text is exactly "1": "true" does not count,
  // while the number 1 does, since it is converted to text first. An empty session object arrives
  // with a quota of 0.
  Eval(vm, R"(OrvSetKeyData("k1", JSON.stringify({quota_max: 7}), "1"))");
  Eval(vm, R"(OrvSetKeyData("k2", JSON.stringify({quota_max: 8}), "true"))");
  Eval(vm, R"(OrvSetKeyData("k3", "{}", 1))");
  // Taken out again before `calls` goes out of scope, because the installed functions hold a
  // reference to it.
  SetKeyDataAccess({});
  EXPECT_EQ(calls, (std::vector<std::string>{"get raw-key api1", "set k1 7 keep",
                                             "set k2 8 reset", "set k3 0 keep"}));
}

TEST(JsvmTest, CopiesStartFromTheLoadedStateAndForgetTheirChanges) {
  auto vm = MakeVM();
  ASSERT_TRUE(vm->LoadSource("var counter = 0; function bump() { counter++; return counter; }",
                             "a.js"));
  EXPECT_EQ(Eval(vm, "bump();"), "1");
  EXPECT_EQ(Eval(vm, "bump();"), "1");
  // Assigning to an undeclared name creates a global, which the next copy must not see.
  EXPECT_EQ(Eval(vm, "leaked = 5; typeof leaked;"), "number");
  EXPECT_EQ(Eval(vm, "typeof leaked;"), "undefined");
  // The VM itself keeps its state (the event handlers' runs).
  EXPECT_EQ(vm->RunOnVM("bump();").value_or(""), "1");
  // Starts at 1 although bump() already ran twice on copies, so those runs did not reach the VM's
  // own heap.
  EXPECT_EQ(vm->RunOnVM("bump();").value_or(""), "2");
}

TEST(JsvmTest, RunsStopAtTheTimeLimit) {
  auto vm = MakeVM(1);
  ASSERT_TRUE(vm->LoadSource("function spin() { for (;;) {} }", "spin.js"));
  // The second and third scripts catch whatever error the limit raises. Neither may turn it into a
  // normal result: 'caught' must not come back, and the endless retry must still end.
  for (auto code : {"spin();", "try { spin(); } catch (e) {} 'caught';",
                    "while (true) { try { spin(); } catch (e) {} }"}) {
    auto start = std::chrono::steady_clock::now();
    auto value = vm->RunOnCopy(code);
    ASSERT_FALSE(value.has_value()) << code;
    EXPECT_TRUE(value.error().Is(ErrorKind::kTimeout)) << value.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  EXPECT_EQ(Eval(vm, "1 + 1;"), "2");  // the next run has its own time
}

// Long native work inside one instruction stops at the limit too, on a copy and on the VM
// itself (whose heap lives on the process's allocator): a backtracking regular expression
// (years of steps for 40 letters), built-ins that only allocate, a loop of large joins, a
// string search that compares megabytes at every place, and the time-out's error caught by
// the script.
TEST(JsvmTest, NativeWorkStopsAtTheTimeLimit) {
  auto vm = MakeVM(1);
  // The 40 letters are followed by "!", so the expression can never match and has to try the ways
  // of splitting them. The search looks for 4 MB of "a" plus a "b" in 8 MB of "a", which fails
  // late at each place. Each turn of joins() builds 64 * 65535 characters, about 4 MB.
  ASSERT_TRUE(vm->LoadSource(R"(
      var letters = new Array(41).join('a') + '!';
      function backtrack() { return /^(a+)+$/.test(letters); }
      function search() {
        var text = 'a';
        while (text.length < (1 << 23)) text += text;
        return text.indexOf(text.substring(0, 1 << 22) + 'b');
      }
      function joins() {
        var parts = [];
        for (var i = 0; i < 64; i++) parts.push(new Array(65536).join('x'));
        for (;;) parts.join('');
      })",
                             "native.js"));
  // 4294967295 is the largest length an array can have; joining it walks that many empty places
  // inside a single built-in call.
  for (auto code : {"backtrack();", "new Array(4294967295).join('');", "joins();", "search();",
                    "try { backtrack(); } catch (e) {} for (;;) {}",
                    "for (;;) { try { new Array(4294967295).join(''); } catch (e) {} }"}) {
    for (bool on_copy : {true, false}) {
      auto start = std::chrono::steady_clock::now();
      auto value = on_copy ? vm->RunOnCopy(code) : vm->RunOnVM(code);
      ASSERT_FALSE(value.has_value()) << code;
      EXPECT_TRUE(value.error().Is(ErrorKind::kTimeout)) << code << ": " << value.error().message;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << code;
    }
  }
  // The same expression without the trailing "!" matches at once, so the expression itself works
  // and the earlier failures came from the limit.
  EXPECT_EQ(Eval(vm, "/^(a+)+$/.test('aaaa');"), "true");  // the next run has its own time
}

TEST(JsvmTest, BadScriptFilesAreLoggedAndSkipped) {
  test_support::TempDir dir;
  std::ofstream(dir.path() + "/good.js") << "var good = 'yes';";
  std::ofstream(dir.path() + "/syntax.js") << "var = ;";
  std::ofstream(dir.path() + "/throws.js") << "var half = 1; throw new Error('boom');";
  std::ofstream(dir.path() + "/loops.js") << "for (;;) {}";
  auto vm = MakeVM(1);
  LogCapture log;
  // The good file comes last, so its variable proves that loading went on after each failure. The
  // one-second limit ends loops.js.
  vm->LoadJSPaths({"syntax.js", "missing.js", "throws.js", "loops.js", "good.js"}, dir.path());
  // The missing file is counted here too, since this line is logged for each path. It then gives
  // the open error, while the syntax error, the throw and the time-out give the three load errors.
  EXPECT_EQ(log.Count("Loading JS File: "), 5);
  EXPECT_EQ(log.Count("Failed to open JS middleware file"), 1);
  EXPECT_EQ(log.Count("Failed to load JS middleware"), 3) << log.Text();
  EXPECT_EQ(Eval(vm, "good;"), "yes");
  EXPECT_EQ(Eval(vm, "typeof half;"), "undefined");  // a file that failed is not replayed
}

TEST(JsvmTest, CoreLibraryMiddlewareRoundTrip) {
  auto vm = MakeVM();
  // SetHeaders takes the body before "!" is added, which shows that the function receives plain
  // text. The second middleware returns null to reach the core library's complaint.
  ASSERT_TRUE(vm->LoadSource(R"(
      var mw = new OrvJS.OrvMiddleware.NewMiddleware({});
      mw.NewProcessRequest(function(request, session) {
        request.SetHeaders = {"X-Seen": request.Body};
        request.Body = request.Body + "!";
        return mw.ReturnData(request, {tier: "gold"});
      });
      var quiet = new OrvJS.OrvMiddleware.NewMiddleware({});
      quiet.NewProcessRequest(function() { return null; });)",
                             "mw.js"));
  auto out = record::ParseJsonOrThrow<record::Json>(
      Eval(vm, R"(mw.DoProcessRequest({Body: "hi", Headers: {"A": ["b"]}}, {}, {});)"));
  EXPECT_EQ(out["Request"]["Body"], "aGkh");  // "hi!"
  EXPECT_EQ(out["Request"]["SetHeaders"]["X-Seen"], "hi");
  // The incoming headers are not handed back; changes travel in SetHeaders instead.
  EXPECT_EQ(out["Request"]["Headers"], record::Json::object());
  EXPECT_EQ(out["SessionMeta"]["tier"], "gold");
  LogCapture log;
  EXPECT_EQ(Eval(vm, R"(quiet.DoProcessRequest({Body: ""}, {}, {});)"), "undefined");
  EXPECT_EQ(log.Count("Middleware didn't return request object!"), 1);
}

TEST(JsvmTest, UserLibraryAndTimeoutSettings) {
  test_support::TempDir dir;
  std::ofstream(dir.path() + "/user.js") << "function fromUser() { return 'user'; }";
  std::ofstream(dir.path() + "/broken.js") << "function (";
  for (auto [path, expect, logged] :
       {std::tuple{dir.path() + "/user.js", "user", ""},
        std::tuple{dir.path() + "/broken.js", "undefined", "Could not load user's OrvJS"},
        std::tuple{dir.path() + "/absent.js", "undefined", ""}}) {
    auto conf = std::make_shared<config::Config>();
    conf->OrvJSPath = path;
    // The user library is loaded inside Init, so the capture has to be in place before it.
    LogCapture log;
    auto vm = JSVM::Init(nullptr, conf, log::Shared().Base());
    // Eval also fails the test when the run does, so this shows that a broken or absent user
    // library leaves the VM usable.
    EXPECT_EQ(Eval(vm, "typeof fromUser === 'function' ? fromUser() : 'undefined';"), expect);
    if (*logged) {
      EXPECT_EQ(log.Count(logged), 1);
    }
    // The configuration sets no limit here, which gives five seconds.
    EXPECT_EQ(vm->Timeout(), std::chrono::seconds(5));
  }
  EXPECT_EQ(MakeVM(2)->Timeout(), std::chrono::seconds(2));
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
