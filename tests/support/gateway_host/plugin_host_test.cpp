// Python plug-ins as a client of a gateway node sees them: a signed bundle built by
// orv-gateway-bundle and served on loopback, its hooks run by the embedded interpreter (the
// module in tests/support/plugins/dispatcher.py).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/record/json_text.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::test_support {
namespace {

namespace fs = std::filesystem;

// Builds a signed Python plug-in bundle, serves it from a loopback stub and checks what its hooks
// do to requests passing through a real gateway process. SetUp prepares the files, the signing
// keys, the configuration and the API "py"; each test may then rewrite or add APIs and must do so
// before it starts its GatewayHostProcess. A request runs through the hooks to an upstream that
// echoes it back, so the answer shows both the changed request and the changed response. Redis is
// read directly for what hooks and quotas store.
class PluginHost : public GatewayHost {
 protected:
  // The base SetUp comes first because it provides dir_ and the configuration that PatchConf
  // changes. The rest follows its own dependencies: files, then the bundle built from them, then
  // the stub that serves it and the settings that point to both.
  void SetUp() override {
    GatewayHost::SetUp();
    const fs::path root = dir_.path();
    fs::create_directories(root / "coprocess" / "python");
    fs::copy_file(ORV_TEST_DISPATCHER, root / "coprocess" / "python" / "dispatcher.py");
    fs::create_directories(root / "plugin");
    // The file holds only a comment, but it must exist: the manifest lists it and each hook names
    // it as its path.
    std::ofstream(root / "plugin" / "hooks.py") << "# the hooks live in the dispatcher module\n";
    // The extra braces make pre, post and response lists of hooks, while auth_check is a single
    // object. Under post, post_hook stands before data_hook.
    Json manifest = {{"file_list", {"hooks.py"}},
                     {"custom_middleware",
                      {{"driver", "python"},
                       {"pre", {{{"name", "pre_hook"}, {"path", "hooks.py"}}}},
                       {"post", {{{"name", "post_hook"}, {"path", "hooks.py"}},
                                 {{"name", "data_hook"}, {"path", "hooks.py"}}}},
                       {"auth_check", {{"name", "auth_hook"}, {"path", "hooks.py"}}},
                       {"response", {{{"name", "resp_hook"}, {"path", "hooks.py"}}}}}}};
    std::ofstream(root / "plugin" / "manifest.json") << record::DumpJson(manifest);
    // The && chain stops at the first failing command and passes its status on. The bundle is
    // signed with private.pem, and the matching public.pem is what public_key_path gives the
    // gateway, so the two must come from the same run.
    std::string build = "cd '" + (root / "plugin").string() +
                        "' && openssl genrsa -traditional -out private.pem 2048 2>/dev/null"
                        " && openssl rsa -in private.pem -pubout -out public.pem 2>/dev/null"
                        " && '" ORV_GATEWAY_BUNDLE "' build -m manifest.json -o plugin.zip"
                        " -k private.pem 2>/dev/null";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no gateway is started
    // without a bundle.
    ASSERT_EQ(std::system(build.c_str()), 0);
    std::stringstream zip;
    zip << std::ifstream(root / "plugin" / "plugin.zip", std::ios::binary).rdbuf();
    // The path must equal bundle_base_url plus the API's custom_middleware_bundle: "/bundles/" and
    // "plugin.zip". Any other path gets the stub's default 404.
    bundles_.On("GET", "/bundles/plugin.zip", {.content_type = "application/zip", .body = zip.str()});
    PatchConf({{"coprocess_options",
                {{"enable_coprocess", true}, {"python_path_prefix", root.string()}}},
               {"enable_bundle_downloader", true},
               {"bundle_base_url", bundles_.url() + "/bundles/"},
               {"middleware_path", (root / "mw").string()},
               {"public_key_path", (root / "plugin" / "public.pem").string()}});
    // Rate limit and quota are off so that the many calls of the first test are not refused for
    // their number.
    WriteApi("py.json", "py", "/py/",
             {{"use_keyless", false},
              {"enable_coprocess_auth", true},
              {"org_id", "org1"},
              {"disable_rate_limit", true},
              {"disable_quota", true},
              {"custom_middleware_bundle", "plugin.zip"}});
  }

  HttpStub bundles_{{.status = 404, .body = "no"}};
};

TEST_F(PluginHost, HooksChangeTheRequestTheSessionAndTheAnswer) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto answer = Get(host.url() + "/py/things?x=1");
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(HeaderValue(answer, "X-Resp"), "1");
  // The bundle has been fetched once by the time the first request is answered.
  EXPECT_EQ(bundles_.Requests().size(), 1u);
  // What the upstream received, as it echoes it.
  auto seen = record::ParseJsonOrThrow(answer.body);
  EXPECT_EQ(seen["headers"]["X-Pre"], "1");
  EXPECT_EQ(seen["headers"]["X-Post"], "1");
  // The request was a GET without a body, so this text can come only from a hook.
  EXPECT_EQ(seen["body"], "changed by post");
  EXPECT_EQ(seen["headers"]["X-Data"], "plugin-value") << "stored and read back through Redis";

  // A separate client reads the key past the gateway, which shows that the hook's value really
  // went to Redis, under the prefix "coprocess-data:", and not just into the interpreter's memory.
  platform::redis::Options options;
  options.addrs = {redis_.address()};
  auto client = platform::redis::NewClient(options);
  auto stored = client->Do({"GET", "coprocess-data:plugin-key"});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->str, "plugin-value");

  // Sixteen callers at once check that hooks running side by side do not mix up or lose their
  // changes.
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      auto got = Get(host.url() + "/py/things");
      // The order of the tests matters: the body is parsed only after a good status, since
      // ParseJsonOrThrow may throw and an exception that leaves a thread ends the whole test
      // program.
      if (got.status == 201 && HeaderValue(got, "X-Resp") == "1" &&
          record::ParseJsonOrThrow(got.body)["headers"]["X-Pre"] == "1") {
        ++right;
      }
    });
  }
  // The threads use host and right by reference, so they must all have finished before the count
  // is read and before either goes out of scope.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(right.load(), 16);
}

// Sessions a custom key check makes on every request are counted under their own keys: two
// keys of the plug-in (its token is the Authorization header) each spend their own quota of 2
// in Redis.
TEST_F(PluginHost, EachKeyOfACustomKeyCheckSpendsItsOwnQuota) {
  // Replaces the API written by SetUp, this time without disable_quota. The rate limit stays off,
  // so a 403 below is not due to the pace of the calls.
  WriteApi("py.json", "py", "/py/",
           {{"use_keyless", false},
            {"enable_coprocess_auth", true},
            {"org_id", "org1"},
            {"disable_rate_limit", true},
            {"custom_middleware_bundle", "plugin.zip"}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The keys take turns so that a shared counter would show: with a quota of 2 it would already
  // refuse the third call, key-a's second. With separate counters each key gets 201 twice and 403
  // on its third call.
  struct Call {
    std::string key;
    int status;
  } calls[] = {{"key-a", 201}, {"key-b", 201}, {"key-a", 201},
               {"key-b", 201}, {"key-a", 403}, {"key-b", 403}};
  for (const auto& call : calls) {
    auto answer = Get(host.url() + "/py/things", {{"Authorization", call.key}});
    EXPECT_EQ(answer.status, call.status) << call.key << " " << answer.body;
  }
  // A session counted without its key would leave the bare name "quota-".
  EXPECT_EQ(redis_.Cli({"EXISTS", "quota-"}), "0") << "no counter shared by every key";
  EXPECT_EQ(redis_.Keys("quota-*").size(), 2u);
}

// A response hook named among the response processors runs at its place in their order: a
// header injector after it removes the header the hook adds, one before it does not.
TEST_F(PluginHost, AResponseHookRunsAtItsPlaceAmongTheProcessors) {
  const Json hook = {{"name", "custom_mw_res_hook"}, {"options", {{"name", "resp_hook"}}}};
  const Json injector = {{"name", "header_injector"},
                         {"options",
                          {{"remove_headers", {"X-Resp"}}, {"add_headers", {{"X-Injected", "1"}}}}}};
  WriteApi("first.json", "first", "/first/",
           {{"custom_middleware", {{"driver", "python"}}},
            {"response_processors", {hook, injector}}});
  WriteApi("last.json", "last", "/last/",
           {{"custom_middleware", {{"driver", "python"}}},
            {"response_processors", {injector, hook}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // In "/first/" the hook adds X-Resp and the injector then removes it, so the value is empty. In
  // "/last/" the injector finds nothing to remove and the hook adds the header afterwards, so "1"
  // remains. X-Injected is expected on both, which shows that the injector ran either way.
  struct Case {
    std::string path, resp_header;
  } cases[] = {{"/first/x", ""}, {"/last/x", "1"}};
  for (const auto& c : cases) {
    auto answer = Get(host.url() + c.path);
    EXPECT_EQ(answer.status, 201) << c.path << " " << answer.body;  // the hook's status
    EXPECT_EQ(HeaderValue(answer, "X-Injected"), "1") << c.path;
    EXPECT_EQ(HeaderValue(answer, "X-Resp"), c.resp_header) << c.path;
    // Takes the API's id out of the path: in "/first/x" the second "/" is at 6, so substr(1, 5)
    // gives "first".
    EXPECT_EQ(record::ParseJsonOrThrow(answer.body)["api_id"], c.path.substr(1, c.path.find('/', 1) - 1));
  }
}

}  // namespace
}  // namespace orv::test_support
