// JavaScript on a running node: virtual endpoints answering by themselves, their time limit,
// and scripts that do not load.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <mutex>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/client_name_upstream.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/test_pki.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {
namespace {

// Runs JavaScript on a started node and checks what a client, the upstream, the control API and
// the node's log then show. Each test patches the node's configuration and writes API definitions
// and script files, then starts a host process that reads them, so that order matters; later
// changes take effect through a reload. Scripts get in either as base64 blobs inside a definition,
// which the class builds, or as hook files made by HookSource. Requests then go to the host, and
// the log is read after them, because it tells apart failures that look the same to the client.
class JsvmHost : public GatewayHost {
 protected:
  // An API under "/<id>/" whose path "/<path>" is answered by `function` in `source`.
  void WriteVirtualApi(const std::string& id, const std::string& function,
                       const std::string& source, const Json& entry_fields = Json::object(),
                       const Json& api_fields = Json::object()) {
    // The path is fixed at "/v" and the method at GET, so an API with id "hello" is asked at
    // "/hello/v". The source travels as base64 because its type is "blob".
    Json entry = {{"response_function_name", function},
                  {"function_source_type", "blob"},
                  {"function_source_uri", base64::StdEncode(source)},
                  {"path", "/v"},
                  {"method", "GET"}};
    // A JSON merge patch adds new fields and replaces those already there: {"proxy_on_error",
    // true} is added to the entry, while {"function_source_type", "url"} takes the place of
    // "blob". A null would remove a field.
    entry.merge_patch(entry_fields);
    Json version = {{"name", "Default"},
                    {"use_extended_paths", true},
                    {"extended_paths", {{"virtual", {entry}}}}};
    Json fields = {{"version_data", {{"versions", {{"Default", version}}}}}};
    // Applied last, so a test's API fields win over the ones built here. Objects merge by member,
    // so a patch without "version_data" leaves the virtual endpoint in place.
    fields.merge_patch(api_fields);
    WriteApi(id + ".json", id, "/" + id + "/", fields);
  }
  // Reads the file afresh at each call, so a call sees only what the node has written by then;
  // call it after the requests whose lines are wanted. A file that is missing or empty gives an
  // empty string.
  std::string Log() const {
    std::stringstream text;
    text << std::ifstream(log_path_).rdbuf();
    return text.str();
  }
  // The initialiser may use dir_ because the base class is built before this member. The log lands
  // here only if the test passes this path to GatewayHostProcess as its third argument.
  std::string log_path_ = dir_.path() + "/host.log";
};

TEST_F(JsvmHost, VirtualEndpointsAnswerThemselves) {
  PatchConf({{"enable_jsvm", true}});
  // The script sets its own Server header and returns the API's spec as JSON in a header, so the
  // test can see which of the two reaches the client.
  WriteVirtualApi("hello", "answer", R"(
      function answer(request, session, spec) {
        return OrvJsResponse({Body: "hello", Code: 200, Headers: {Server: "x", "x-from": JSON.stringify(spec)}}, {});
      })");
  // Each query parameter and header reaches the script as a list, hence the [0]. The 201 shows
  // that the status comes from the script and is not a default.
  WriteVirtualApi("echo", "echoRequest", R"(
      function echoRequest(request, session, spec) {
        return OrvJsResponse({Body: request.URL + " " + request.Params.a[0] + " " +
                                    request.Headers["X-Test"][0] + " " + request.Scheme,
                              Code: 201}, {});
      })");
  WriteVirtualApi("broken", "neverDefined", "function neverDefined( {");
  // The same source that does not parse as in "broken", but with proxy_on_error set, so the two
  // APIs differ only in what happens after the failure.
  WriteVirtualApi("fallback", "neverDefined", "function neverDefined( {",
                  {{"proxy_on_error", true}});
  // The function loads and runs, but returns a bare string and not what OrvJsResponse builds, so
  // the failure comes when its result is decoded.
  WriteVirtualApi("notjson", "plain", "function plain() { return 'plain text'; }");
  WriteVirtualApi("badtype", "typed", "function typed() {}",
                  {{"function_source_type", "url"}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);

  auto hello = Get(host.url() + "/hello/v");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hello");
  // The node's own Server value replaces the "x" the script gave.
  EXPECT_EQ(HeaderValue(hello, "Server"), "orv");
  EXPECT_TRUE(HeaderValue(hello, "Date").ends_with(" GMT")) << HeaderValue(hello, "Date");
  EXPECT_EQ(record::ParseJsonOrThrow(HeaderValue(hello, "X-From"))["APIID"], "hello");

  auto echoed = Get(host.url() + "/echo/v?a=1", {{"X-Test", "t"}});
  EXPECT_EQ(echoed.status, 201);
  // The script's four parts joined by spaces: the URL with its listen path and query, parameter a,
  // the X-Test header and the scheme.
  EXPECT_EQ(echoed.body, "/echo/v?a=1 1 t http");

  // Other paths of the API go upstream.
  EXPECT_EQ(Get(host.url() + "/hello/other").status, 200);
  EXPECT_NE(Get(host.url() + "/hello/other").body, "hello");

  // Three different causes (a syntax error, a result that is not JSON, an unsupported source type)
  // give the client one and the same message; only the log lines checked below tell them apart.
  for (const char* failing : {"/broken/v", "/notjson/v", "/badtype/v"}) {
    auto failed = Get(host.url() + failing);
    EXPECT_EQ(failed.status, 500) << failing;
    EXPECT_EQ(ErrorText(failed),
              "Error during virtual endpoint execution. Contact Administrator for more details.")
        << failing;
  }
  // With proxy_on_error the failed script is passed over and the upstream answers. Its body is
  // JSON that names the API, which proves that the request got there.
  auto proxied = Get(host.url() + "/fallback/v");
  EXPECT_EQ(proxied.status, 200);
  EXPECT_EQ(record::ParseJsonOrThrow(proxied.body)["api_id"], "fallback");

  auto log = Log();
  EXPECT_NE(log.find("Could not load virtual endpoint JS"), std::string::npos);
  EXPECT_NE(log.find("Failed to decode virtual endpoint response data on return from VM: ; "
                     "Returned: plain text"),
            std::string::npos);
  EXPECT_NE(log.find("Type must be either file or blob (base64)!"), std::string::npos);
}

// A run stops at the limit whatever it does: a loop of instructions, or one long regular
// expression match (a backtracking pattern on 40 letters would take years).
TEST_F(JsvmHost, VirtualEndpointStopsAtTheTimeLimit) {
  PatchConf({{"enable_jsvm", true}, {"jsvm_timeout", 1}});
  WriteVirtualApi("slow", "spin", "function spin() { for (;;) {} }");
  // Joining 41 empty slots puts 40 letters between them. The final "!" makes the match fail, so
  // the engine goes on to try every way of splitting the letters between the two nested repeats.
  WriteVirtualApi("backtrack", "match",
                  "function match() { return /^(a+)+$/.test(new Array(41).join('a') + '!'); }");
  WriteVirtualApi("quick", "answer",
                  "function answer() { return OrvJsResponse({Body: 'ok', Code: 200}, {}); }");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  for (const char* api : {"slow", "backtrack"}) {
    const auto start = std::chrono::steady_clock::now();
    auto stopped = Get(host.url() + "/" + api + "/v");
    // The limit is 1 second; the bound of 3 leaves room for a slow machine and still fails if the
    // run is not cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << api;
    EXPECT_EQ(stopped.status, 500) << api;
    EXPECT_EQ(ErrorText(stopped),
              "Error during virtual endpoint execution. Contact Administrator for more details.")
        << api;
  }
  auto log = Log();
  std::size_t timed_out = 0;
  // Each search starts one character after the last hit, so no line is counted twice. The total
  // must be 2, one for each stopped API: a regular expression that ended in some other way would
  // leave it at 1.
  for (auto at = log.find("JS middleware timed out after 1s"); at != std::string::npos;
       at = log.find("JS middleware timed out after 1s", at + 1)) {
    ++timed_out;
  }
  EXPECT_EQ(timed_out, 2u) << log;
  // Asked last on purpose: after two runs were cut off, the node must still be able to run a
  // script.
  EXPECT_EQ(Get(host.url() + "/quick/v").body, "ok");
}

// The definition is an ordinary blob endpoint that would answer 200 elsewhere; the node's setting
// overrides it, and the client gets a 500 with the reason in the log.
TEST_F(JsvmHost, BlobsRefusedWhereTheNodeDisablesThem) {
  PatchConf({{"enable_jsvm", true}, {"disable_virtual_path_blobs", true}});
  WriteVirtualApi("hello", "answer",
                  "function answer() { return OrvJsResponse({Body: 'ok', Code: 200}, {}); }");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  EXPECT_EQ(Get(host.url() + "/hello/v").status, 500);
  EXPECT_NE(Log().find("[JSVM] Blobs not allowed on this node"), std::string::npos);
}

TEST_F(JsvmHost, ScriptsReadAndWriteKeysThroughTheControlApisOperations) {
  PatchConf({{"enable_jsvm", true}, {"hash_keys", true}});
  // Without "set" the script only looks the key up. With it, the key is written first and read
  // back in the same run, so the answer shows the stored session. The access rights name the API
  // "keys", the same id that the lookup and the control API request use.
  WriteVirtualApi("keys", "keys", R"(
      function keys(request) {
        var name = request.Params.key[0];
        if (request.Params.set) {
          OrvSetKeyData(name, JSON.stringify({org_id: "org", quota_max: 9,
              access_rights: {keys: {api_id: "keys", api_name: "keys", versions: ["Default"]}}}), "1");
        }
        return OrvJsResponse({Body: OrvGetKeyData(name, "keys"), Code: 200}, {});
      })");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  // A lookup that finds nothing does not stop the script: it hands back the error as JSON text,
  // which the script passes on as its body.
  auto unknown = Get(host.url() + "/keys/v?key=nobody");
  EXPECT_EQ(record::ParseJsonOrThrow(unknown.body),
            Json({{"status", "error"}, {"message", "Key not found"}}));
  auto written = record::ParseJsonOrThrow(Get(host.url() + "/keys/v?key=made-by-js&set=1").body);
  EXPECT_EQ(written["quota_max"], 9) << written;
  EXPECT_EQ(written["org_id"], "org");
  // The control API finds the key the script wrote.
  auto read = Get(host.control_url() + "/orv/keys/made-by-js?api_id=keys",
                  {{"X-Orv-Authorization", "test-secret"}});
  EXPECT_EQ(read.status, 200) << read.body;
}

// A hook file: a middleware object `name` whose function runs `body` on (request, session).
std::string HookSource(const std::string& name, const std::string& body) {
  // The name becomes a JavaScript variable, so it must be a valid identifier, and a definition
  // that uses the hook must give the same name. The body changes the request in place and the
  // added last line returns it, so a body needs no return of its own. The text ends in a newline,
  // so several hooks can be written one after another into one file.
  return "var " + name + " = new OrvJS.OrvMiddleware.NewMiddleware({});\n" + name +
         ".NewProcessRequest(function(request, session, spec) {\n" + body + "\nreturn " +
         name + ".ReturnData(request, {});\n});\n";
}

TEST_F(JsvmHost, MiddlewareHooksFromTheDefinitionAndFromHookFolders) {
  const std::string folders = dir_.path() + "/middleware";
  PatchConf({{"enable_jsvm", true}, {"middleware_path", folders}});
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the host starts. It lies outside the hook folders, so only the definition's entry
  // brings it in.
  std::ofstream(dir_.path() + "/named.js")
      << HookSource("named", R"(request.SetHeaders["X-Named"] = "1";
                               request.AddParams["from"] = "named";)");
  WriteApi("mw.json", "mw", "/mw/",
           {{"custom_middleware",
             {{"pre", {{{"name", "named"}, {"path", dir_.path() + "/named.js"}}}}}}});
  // Hook folders are laid out as the middleware path, then the API, then the stage. No definition
  // entry names these hooks, so each file is called after the object it declares, as folderPre.js
  // is.
  std::filesystem::create_directories(folders + "/mw/pre");
  std::filesystem::create_directories(folders + "/mw/post");
  std::ofstream(folders + "/mw/pre/folderPre.js")
      << HookSource("folderPre", R"(request.SetHeaders["X-Order"] = "folder";)");
  // The error text is built from a header that the "named" pre hook sets, so "teapot 1" can only
  // come out if the pre hooks' changes were applied before this hook ran.
  std::ofstream(folders + "/mw/post/late.js")
      << HookSource("late", R"(request.ReturnOverrides.ResponseCode = 418;
                              request.ReturnOverrides.ResponseError = "teapot " +
                                  request.Headers["X-Named"][0];)");
  // A file that does not parse, placed beside a good one: it must be logged and skipped without
  // stopping the other hooks of the API.
  std::ofstream(folders + "/mw/pre/broken.js") << "var broken = ;";
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);

  auto refused = Get(host.url() + "/mw/x");
  EXPECT_EQ(refused.status, 418);  // the post hook saw the pre hooks' headers
  EXPECT_EQ(ErrorText(refused), "teapot 1");
  EXPECT_NE(Log().find("Failed to load JS middleware"), std::string::npos);  // broken.js

  // Hook files change at reload: the post hook goes, a new pre hook comes.
  std::filesystem::remove(folders + "/mw/post/late.js");
  // Sorts after folderPre.js and sets the same header, so the value "added" shows that it ran
  // later. With the order reversed the upstream would see "folder".
  std::ofstream(folders + "/mw/pre/zAdded.js")
      << HookSource("zAdded", R"(request.SetHeaders["X-Order"] = "added";)");
  ReloadAndWait(host);
  auto passed = Get(host.url() + "/mw/x?keep=1");
  ASSERT_EQ(passed.status, 200) << passed.body;
  auto seen = record::ParseJsonOrThrow(passed.body);
  EXPECT_EQ(seen["headers"]["X-Named"], "1");
  EXPECT_EQ(seen["headers"]["X-Order"], "added");  // definition hooks first, files in order
  EXPECT_EQ(seen["target"], "/mw/mw/x?from=named&keep=1");  // listen path kept
}

// What a script puts in its answer's head is checked as it is written: a header whose name or
// value would break the head is left out (logged), so a request parameter cannot add fields
// or a second answer on a kept-alive connection; a status no answer can have is answered 500.
TEST_F(JsvmHost, ScriptAnswerHeadsAreCheckedWhereTheyAreWritten) {
  PatchConf({{"enable_jsvm", true}});
  // Both a header value and a header name are taken from the decoded query, so each case below can
  // put arbitrary bytes in either place. X-Fine is constant and must survive in every case.
  WriteVirtualApi("split", "answer", R"(
      function answer(request, session, spec) {
        var headers = {"X-Fine": "yes", "X-Echo": request.Params.v[0]};
        headers[request.Params.n[0]] = "named";
        return OrvJsResponse({Body: "ok", Code: 200, Headers: headers}, {});
      })");
  WriteVirtualApi("status", "answer", R"(
      function answer(request, session, spec) {
        return OrvJsResponse({Body: "b", Code: parseInt(request.Params.code[0], 10)}, {});
      })");
  const std::string hooks = dir_.path() + "/status.js";
  std::ofstream(hooks) << HookSource("overrides", R"(
      request.ReturnOverrides.ResponseCode = parseInt(request.Params.code[0], 10);
      request.ReturnOverrides.ResponseBody = "hook";)");
  WriteApi("hook.json", "hook", "/hook/",
           {{"custom_middleware", {{"pre", {{{"name", "overrides"}, {"path", hooks}}}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);

  // A raw socket lets the test look at the exact bytes. All the requests share this one
  // connection, so a surplus answer produced by one case would be read as the answer to the next
  // and fail its checks.
  platform::http::testing::RawSocket socket(host.port());
  ASSERT_TRUE(socket.ok());
  struct Split {
    std::string query;
  } splits[] = {
      {"v=a%0D%0ASet-Cookie:%20evil=1&n=X-Name"},                     // CR LF in a value
      {"v=a%0ASet-Cookie:%20evil=1&n=X-Name"},                        // LF alone
      {"v=a%00b&n=X-Name"},                                           // NUL
      {"v=fine&n=X-Bad%0D%0ASet-Cookie:%20evil=1"},                   // CR LF in a name
      {"v=fine&n=X%20Spaced"},                                        // a name that is no token
      {"v=x%0D%0AContent-Length:%200%0D%0A%0D%0AHTTP/1.1%20200%20OK&n=X-Name"},  // a second answer
  };
  for (const auto& c : splits) {
    ASSERT_TRUE(socket.Send("GET /split/v?" + c.query + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string answer = socket.ReadResponse();
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << c.query << ": " << answer;
    // The body must follow the blank line directly, so nothing was slipped in between the head and
    // "ok".
    EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << c.query << ": " << answer;
    EXPECT_NE(head.find("\r\nX-Fine: yes\r\n"), std::string::npos) << c.query;
    EXPECT_EQ(head.find("Set-Cookie"), std::string::npos) << c.query << ": " << head;
    EXPECT_EQ(head.find('\0'), std::string::npos) << c.query;
    // The field that is well formed stays.
    if (c.query.starts_with("v=fine")) {
      // Only the offending field is dropped. In the "v=fine" cases the name is bad, so X-Echo
      // stays; in the others the value is bad, which removes X-Echo but keeps the X-Name field.
      EXPECT_NE(head.find("\r\nX-Echo: fine\r\n"), std::string::npos) << head;
    } else {
      EXPECT_NE(head.find("\r\nX-Name: named\r\n"), std::string::npos) << head;
    }
  }
  // The connection still reads one answer per request.
  ASSERT_TRUE(socket.Send("GET /split/v?v=last&n=X-Name HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::string last = socket.ReadResponse();
  EXPECT_NE(last.find("\r\nX-Echo: last\r\n"), std::string::npos) << last;
  EXPECT_NE(Log().find("Answer header left out"), std::string::npos);

  // Values on both sides of the accepted range: 199 and 600 are just outside it, and 200 and 599
  // in the next loop are just inside. The 1xx codes are refused too, since they cannot be a final
  // answer.
  for (int code : {0, 99, 100, 101, 199, 600, 1000, -1}) {
    auto virtual_answer = Get(host.url() + "/status/v?code=" + std::to_string(code));
    EXPECT_EQ(virtual_answer.status, 500) << code;
    // The hook's zero is tried after the loops with "0x": parseInt in base 10 reads the 0 and
    // stops at the x, so the override code is 0 and the request carries on to the upstream.
    if (code == 0) continue;  // a hook's 0 overrides nothing (below)
    auto hook_answer = Get(host.url() + "/hook/x?code=" + std::to_string(code));
    EXPECT_EQ(hook_answer.status, 500) << code;
    EXPECT_EQ(ErrorText(hook_answer), "Middleware error") << code;
  }
  for (int code : {200, 204, 418, 599}) {
    EXPECT_EQ(Get(host.url() + "/status/v?code=" + std::to_string(code)).status, code) << code;
    EXPECT_EQ(Get(host.url() + "/hook/x?code=" + std::to_string(code)).status, code) << code;
  }
  // No override at all: the request goes upstream.
  EXPECT_EQ(record::ParseJsonOrThrow(Get(host.url() + "/hook/x?code=0x").body)["api_id"], "hook");
}

// Answers a script gives go through the API's response processors (here a header injector)
// as upstream answers do, except those given before authentication.
TEST_F(JsvmHost, ScriptAnswersPassTheResponseProcessors) {
  PatchConf({{"enable_jsvm", true}});
  const std::string hooks = dir_.path() + "/hooks.js";
  // Both hooks live in one file, and the definition's entries tell them apart by name: "early"
  // runs as a pre hook, "late" as a post hook. Each acts only when its own query parameter is
  // present, so one API serves all the cases.
  std::ofstream(hooks) << HookSource("early", R"(if (request.Params.early) {
                                       request.ReturnOverrides.ResponseCode = 200;
                                       request.ReturnOverrides.ResponseBody = "early";
                                       request.ReturnOverrides.ResponseHeaders = {"X-Secret": "s"};
                                     })")
                       << HookSource("late", R"(if (request.Params.late) {
                                       request.ReturnOverrides.ResponseCode = 200;
                                       request.ReturnOverrides.ResponseBody = "late";
                                       request.ReturnOverrides.ResponseHeaders = {"X-Secret": "s"};
                                     })");
  // One processor that both adds and removes a header. Every script answer carries X-Secret, so a
  // processed answer shows two changes and an unprocessed one shows neither.
  Json processors = {{{"name", "header_injector"},
                      {"options",
                       {{"add_headers", {{"X-Injected", "yes"}}}, {"remove_headers", {"X-Secret"}}}}}};
  WriteVirtualApi(
      "injected", "answer", R"(function answer() {
        return OrvJsResponse({Body: "virtual", Code: 200, Headers: {"X-Secret": "s"}}, {});
      })",
      Json::object(),
      {{"response_processors", processors},
       {"custom_middleware", {{"pre", {{{"name", "early"}, {"path", hooks}}}},
                              {"post", {{{"name", "late"}, {"path", hooks}}}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  struct Case {
    std::string path, body;
    bool injected;
  } cases[] = {
      {"/injected/v", "virtual", true},
      {"/injected/other?late=1", "late", true},
      {"/injected/other?early=1", "early", false},
  };
  // An empty expected value means the header must be absent. The "early" answer therefore keeps
  // X-Secret and lacks X-Injected, the opposite of the other two, while the node's Server header
  // is on all three.
  for (const auto& c : cases) {
    auto response = Get(host.url() + c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    EXPECT_EQ(HeaderValue(response, "X-Injected"), c.injected ? "yes" : "") << c.path;
    EXPECT_EQ(HeaderValue(response, "X-Secret"), c.injected ? "" : "s") << c.path;
    EXPECT_EQ(HeaderValue(response, "Server"), "orv") << c.path;
  }
}

// Post-key-auth hooks (here from the post_auth folder) run once the key is checked, with the
// key's session when they ask for it; a keyless API runs none.
TEST_F(JsvmHost, PostKeyAuthHooksRunWithTheKeysSession) {
  const std::string folders = dir_.path() + "/middleware";
  PatchConf({{"enable_jsvm", true}, {"middleware_path", folders}});
  // The fallback "none" separates a hook that ran without session data from one that did not run,
  // which would leave the header out altogether.
  const std::string stamp = HookSource("stamp_with_session", R"(
      request.SetHeaders["X-Tier"] = session.meta_data ? session.meta_data.tier : "none";)");
  // Both APIs get the same hook file, so the only thing that can make them behave differently is
  // whether the API checks a key.
  for (const char* api : {"keyed", "open"}) {
    std::filesystem::create_directories(folders + "/" + api + "/post_auth");
    std::ofstream(folders + "/" + api + "/post_auth/stamp_with_session.js") << stamp;
  }
  WriteApi("keyed.json", "keyed", "/keyed/", {{"use_keyless", false}});
  WriteApi("open.json", "open", "/open/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  auto created = Send(host.control_url() + "/orv/keys/create", "POST",
                      R"({"org_id":"o1","meta_data":{"tier":"gold"},)"
                      R"("access_rights":{"keyed":{"api_id":"keyed","versions":["Default"]}}})",
                      {{"X-Orv-Authorization", "test-secret"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string key = record::ParseJsonOrThrow(created.body)["key"].get<std::string>();

  auto keyed = Get(host.url() + "/keyed/x", {{"Authorization", key}});
  ASSERT_EQ(keyed.status, 200) << keyed.body;
  EXPECT_EQ(record::ParseJsonOrThrow(keyed.body)["headers"]["X-Tier"], "gold");
  EXPECT_EQ(Get(host.url() + "/keyed/x").status, 401);
  auto open = record::ParseJsonOrThrow(Get(host.url() + "/open/x").body);
  // The header must be missing, not "none": the hook file is there, but the hook does not run for
  // this API.
  EXPECT_FALSE(open["headers"].contains("X-Tier")) << open;
}

// A script's HTTP call goes out as its API's forwarded requests do: through the API's forward
// proxy, presenting the API's client certificate for the dialled host, refused when the
// upstream's key does not match the API's pin.
TEST_F(JsvmHost, ScriptCallsUseTheApisTransportSettings) {
  PatchConf({{"enable_jsvm", true}});
  // Guards the two strings, which the proxy's handler writes and the end of the test reads. All
  // three are declared before forward_proxy because the handler refers to them and locals are
  // destroyed in reverse order.
  std::mutex mu;
  std::string proxy_target, proxy_auth;
  ScriptedUpstream forward_proxy([&](PeerConnection& peer) {
    if (auto request = peer.ReadRequest()) {
      std::lock_guard lock(mu);
      proxy_target = request->target;
      proxy_auth = request->Header("Proxy-Authorization").value_or("");
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
    }
  });
  auto server_key = pki::NewEcKey();
  auto server_cert = pki::NewCertificate({.common_name = "upstream"}, server_key.get());
  ScriptedUpstream upstream(AnswerClientName,
                            ClientNameContext(server_key.get(), server_cert.get()).get());

  // Gives the host an API to start with. The real cases need certificate ids, which exist only
  // once a running host has stored the certificates, so their definitions are written later and
  // picked up by a reload.
  WriteVirtualApi("start", "f", "function f() {}");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  auto client_key = pki::NewEcKey();
  auto client_cert = pki::NewCertificate({.common_name = "client-one"}, client_key.get());
  // The certificate and its private key are stored together, as the node needs both to present it
  // to an upstream. The pins below are stored from public keys alone.
  const std::string client_id = AddCertificate(
      host, pki::CertificatePem(client_cert.get()) + pki::Pkcs8Pem(client_key.get()));
  const std::string server_pin = AddCertificate(host, pki::PublicKeyPem(server_key.get()));
  auto other_key = pki::NewEcKey();
  const std::string other_pin = AddCertificate(host, pki::PublicKeyPem(other_key.get()));

  // A call that fails returns undefined, which the script turns into the body "failed". Otherwise
  // the body is the upstream's status and text, such as "200 client-one".
  const std::string caller = R"(function call(request) {
      var answer = OrvMakeHttpRequest(JSON.stringify({Domain: request.Params.domain[0],
                                                      Resource: "/x"}));
      if (answer === undefined) return OrvJsResponse({Body: "failed", Code: 502}, {});
      var parsed = JSON.parse(answer);
      return OrvJsResponse({Body: parsed.Code + " " + parsed.Body, Code: 200}, {});
    })";
  const std::string upstream_host = "127.0.0.1:" + std::to_string(upstream.port());
  // The upstream's certificate is made by the test, so ordinary verification is switched off.
  // Pinning still applies: "pinwrong" has this setting as well and must be refused.
  const Json skip_verify = {{"transport", {{"ssl_insecure_skip_verify", true}}}};
  // The proxied case dials a name under .invalid, which is reserved and never resolves, so an
  // answer can only have come through the proxy. The client certificate is listed under host and
  // port, the pins under the host alone. "bare" is the control for "mtls": the same upstream
  // reports no client certificate.
  struct Case {
    std::string api;
    Json fields;
    std::string domain;
    std::string answer;
  } cases[] = {
      {"proxied",
       {{"proxy", {{"transport", {{"proxy_url", "http://u:pw@127.0.0.1:" +
                                                     std::to_string(forward_proxy.port())}}}}}},
       "http://upstream.invalid", "200 via proxy"},
      {"mtls", {{"proxy", skip_verify}, {"upstream_certificates", {{upstream_host, client_id}}}},
       "https://" + upstream_host, "200 client-one"},
      {"bare", {{"proxy", skip_verify}}, "https://" + upstream_host, "200 none"},
      {"pinright", {{"proxy", skip_verify}, {"pinned_public_keys", {{"127.0.0.1", server_pin}}}},
       "https://" + upstream_host, "200 none"},
      {"pinwrong", {{"proxy", skip_verify}, {"pinned_public_keys", {{"127.0.0.1", other_pin}}}},
       "https://" + upstream_host, "failed"},
  };
  for (const auto& c : cases) {
    WriteVirtualApi(c.api, "call", caller, Json::object(), c.fields);
  }
  ReloadAndWait(host);
  for (const auto& c : cases) {
    auto answer = Get(host.url() + "/" + c.api + "/v?domain=" + c.domain);
    EXPECT_EQ(answer.body, c.answer) << c.api;
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(proxy_target, "http://upstream.invalid/x");
  // The base64 form of "u:pw", the user and password taken from the proxy URL.
  EXPECT_EQ(proxy_auth, "Basic dTpwdw==");
  EXPECT_NE(Log().find("https://127.0.0.1 certificate public key pinning error. Public keys do "
                       "not match."),
            std::string::npos);
}

// A pre hook that refuses every request is not passed by a large body: one larger than a run's
// heap takes is refused before the run, one whose run fills the heap after it; a body the heap
// holds meets the hook's own answer. The upstream sees none of them.
TEST_F(JsvmHost, LargeBodiesNeverPassARefusingHook) {
  // The hoarding loop never ends by itself. It has to fill the heap within these 5 seconds for the
  // test to get the 413 it expects and not a timeout.
  PatchConf({{"enable_jsvm", true}, {"jsvm_timeout", 5}});
  const std::string hooks = dir_.path() + "/guards.js";
  // Each turn of the "hoards" loop keeps a new string slightly longer than the body, so with a
  // body of 1 MiB the heap fills quickly.
  std::ofstream(hooks) << HookSource("refuses", R"(
                             request.ReturnOverrides.ResponseCode = 403;
                             request.ReturnOverrides.ResponseError = "refused";)")
                       << HookSource("hoards", R"(
                             var kept = [];
                             for (;;) kept.push(request.Body + kept.length);)");
  for (const char* name : {"refuses", "hoards"}) {
    WriteApi(std::string(name) + ".json", name, "/" + std::string(name) + "/",
             {{"custom_middleware", {{"pre", {{{"name", name}, {"path", hooks}}}}}}});
  }
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  // Sizes are in MiB, as a shift by 20 multiplies by 1048576. 9 MiB is refused before the hook
  // runs, 3 MiB fits and gets the hook's own 403, and 1 MiB gets in but fills the heap during the
  // run. The first and last give the client the same answer.
  struct Case {
    std::string path;
    std::size_t size;
    int status;
    std::string error;
  } cases[] = {
      {"/refuses/x", std::size_t{9} << 20, 413, "Request body too large"},
      {"/refuses/x", std::size_t{3} << 20, 403, "refused"},
      {"/hoards/x", std::size_t{1} << 20, 413, "Request body too large"},
  };
  for (const auto& c : cases) {
    auto answer = Send(host.url() + c.path, "POST", std::string(c.size, 'b'));
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.size << ": " << answer.body;
    EXPECT_EQ(ErrorText(answer), c.error) << c.path << " " << c.size;
  }
}

// A middleware answer that redirects to "orv://" sends the request through the API it names.
TEST_F(JsvmHost, AMiddlewareAnswerCanLoopToAnotherApi) {
  PatchConf({{"enable_jsvm", true}});
  const std::string hooks = dir_.path() + "/loops.js";
  // The host part of the location is the API to go to, and the rest is the path within it, so the
  // upstream should see "/other/looped" and not the "/x" that was asked for.
  std::ofstream(hooks) << HookSource("loops", R"(
      request.ReturnOverrides.ResponseCode = 302;
      request.ReturnOverrides.ResponseHeaders = {"Location": "orv://other/looped"};)");
  WriteApi("from.json", "from", "/from/",
           {{"custom_middleware", {{"pre", {{{"name", "loops"}, {"path", hooks}}}}}}});
  WriteApi("other.json", "other", "/other/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  // The client sees the final 200 and not the hook's 302, because the node follows this redirect
  // itself.
  auto answer = Get(host.url() + "/from/x");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto seen = record::ParseJsonOrThrow(answer.body);
  EXPECT_EQ(seen["api_id"], "other") << seen;
  EXPECT_EQ(seen["target"], "/other/looped") << seen;
}

}  // namespace
}  // namespace orv::test_support
