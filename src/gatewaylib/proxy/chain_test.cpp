/*
 * Tests what the proxy builds for an API: the table of request steps, the stripping of a version
 * segment, and whole chains made from definitions. In the chain tests, JSON is read into an
 * APIDefinition, LoadApps turns the definitions into loaded APIs, and most then run a request
 * through the chain of an API found by its id. The success callback given to MakeChainFactory
 * takes the place of forwarding: where a request is run, it records what reached it and writes the
 * 200.
 */
#include <gtest/gtest.h>

#include "gatewaylib/proxy/chain_builder.hpp"
#include "gatewaylib/proxy/success_handler.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Json = record::Json;

TEST(RequestSteps, EachFamilyRegistersItsStepsOnce) {
  middleware::StepTable table;
  RegisterRequestSteps(table);
  EXPECT_TRUE(table.Check());
  EXPECT_NE(table.FactoryOf(middleware::kCors), nullptr);
  EXPECT_NE(table.FactoryOf(middleware::kVersionCheck), nullptr);
  // The ids are held as plain ints so that a failing expectation can print which one has no
  // factory.
  for (int built :
       {middleware::kAuthKey, middleware::kBasicAuth, middleware::kOauth2KeyExists,
        middleware::kIPWhiteList, middleware::kIPBlackList, middleware::kKeyExpired,
        middleware::kAccessRightsCheck, middleware::kGranularAccess,
        middleware::kRateLimitAndQuota, middleware::kRateLimitForAPI,
        middleware::kCertificateCheck}) {
    EXPECT_NE(table.FactoryOf(built), nullptr) << built;
  }
  // Null is the wanted result here, unlike above: registering a step under this id fails the test.
  EXPECT_EQ(table.FactoryOf(middleware::kRateCheck), nullptr) << "the front counts requests";
}

// The segment goes only when it directly follows the listen path and equals the version as a
// whole. "/api/v1/v1/users" loses its first "v1" and keeps the second; "/api/v10/users" stays,
// because "v10" merely begins with "v1". In the last case the listen path has no closing slash and
// nothing follows the version, yet the result is "/api/", not "/api".
TEST(SuccessHandler, VersionStripRemovesOnlyTheSegmentAfterTheListenPath) {
  struct Case {
    std::string path, listen, version, want;
  } cases[] = {
      {"/api/v1/users", "/api/", "v1", "/api/users"},
      {"/api/v1/v1/users", "/api/", "v1", "/api/v1/users"},
      {"/api/users/v1/x", "/api/", "v1", "/api/users/v1/x"},
      {"/api/v10/users", "/api/", "v1", "/api/v10/users"},
      {"/api/v1", "/api", "v1", "/api/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripVersionSegment(c.path, c.listen, c.version), c.want) << c.path;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy

namespace orv::gatewaylib::proxy {
namespace {

// The two definitions differ only in the id, the listen path made from it, and the pattern.
// "/admin[(" opens a bracket that is never closed, so it is no valid regular expression.
TEST(ChainFactory, AListPatternThatDoesNotCompileKeepsTheApiFromLoading) {
  auto templates = *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  auto api = [](const std::string& id, const std::string& black) {
    auto d = std::make_shared<apidef::APIDefinition>();
    Json definition = {
        {"api_id", id},
        {"use_keyless", true},
        {"proxy", {{"listen_path", "/" + id + "/"}, {"target_url", "http://up/"}}},
        {"version_data",
         {{"not_versioned", true},
          {"versions", {{"Default", {{"name", "Default"}, {"use_extended_paths", true},
                                     {"extended_paths", {{"black_list", {{{"path", black}}}}}}}}}}}}};
    // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which a lambda that
    // returns the definition cannot do.
    EXPECT_TRUE(record::FromJson(record::DumpJson(definition), *d));
    return d;
  };
  loader::Definitions definitions = {api("good", "/admin"), api("bad", "/admin[(")};
  auto world = loader::LoadApps(definitions, nullptr,
                                MakeChainFactory({.success = [](auto&, const auto&) {}}), templates);
  // A definition that fails drops out alone: the other one of the same load can still be found.
  EXPECT_NE(world->Find("good"), nullptr);
  EXPECT_EQ(world->Find("bad"), nullptr);
}

}  // namespace
}  // namespace orv::gatewaylib::proxy

namespace orv::gatewaylib::proxy {
namespace {

TEST(ChainFactory, AKeylessRequestRunsToTheUpstreamWithoutWaitingSteps) {
  auto templates = *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  auto api = [](const std::string& id, const std::string& target) {
    auto d = std::make_shared<apidef::APIDefinition>();
    Json definition = {{"api_id", id},
                       {"name", id},
                       {"use_keyless", true},
                       {"CORS", {{"enable", true}}},
                       {"proxy", {{"listen_path", "/" + id + "/"}, {"target_url", target}}},
                       {"version_data", {{"not_versioned", true},
                                         {"versions", {{"Default", {{"name", "Default"}}}}}}}};
    EXPECT_TRUE(record::FromJson(record::DumpJson(definition), *d));
    return d;
  };
  loader::Definitions definitions = {api("direct", "http://up/"), api("looped", "orv://direct/")};
  // Where the upstream was reached from: true when the exchange could wait there (a worker).
  std::vector<bool> forwarded_may_block;
  auto world = loader::LoadApps(
      definitions, nullptr,
      MakeChainFactory({.success = [&](middleware::Exchange& x, const ApiRuntime&) {
        // Read at the end of the chain, so it shows the value after any change on the way, not the
        // one the exchange began with.
        forwarded_may_block.push_back(x.may_block);
        x.response.WriteHeader(200);
      }}),
      templates);
  struct Case {
    std::string api;
    bool may_block_at_upstream;
  } cases[] = {
      // CORS, the version check and forwarding never wait: all of it on the I/O thread.
      {"direct", false},
      // A loop runs another API's chain: it is not run where it must not wait (a Response that
      // cannot answer later runs it in place, as one that may wait).
      {"looped", true},
  };
  for (const auto& c : cases) {
    const loader::LoadedApi* loaded = world->Find(c.api);
    ASSERT_NE(loaded, nullptr) << c.api;
    platform::http::Request request;
    request.method = "GET";
    request.path = "/" + c.api + "/x";
    request.target = request.path;
    platform::http::Response response;
    ctx::RequestContext context;
    // The closing false is may_block: the run starts as one that must not wait, for both cases.
    middleware::Exchange exchange{request, response, context, loaded->chain->api(), false};
    forwarded_may_block.clear();
    EXPECT_EQ(loaded->chain->Run(exchange), std::nullopt) << c.api << ": stopped for a worker";
    // One entry for "looped" too: two chains run, but the request reaches the upstream once.
    // ASSERT, because the next line reads element 0.
    ASSERT_EQ(forwarded_may_block.size(), 1u) << c.api;
    EXPECT_EQ(forwarded_may_block[0], c.may_block_at_upstream) << c.api;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy

namespace orv::gatewaylib::proxy {
namespace {

TEST(ChainFactory, ResponseProcessorsAreBuiltInOrderOrKeepTheApiFromLoading) {
  auto templates = *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  auto api = [](const std::string& id, const Json& processors) {
    auto d = std::make_shared<apidef::APIDefinition>();
    Json definition = {{"api_id", id},
                       {"use_keyless", true},
                       {"response_processors", processors},
                       {"proxy", {{"listen_path", "/" + id + "/"}, {"target_url", "http://up/"}}},
                       {"version_data", {{"not_versioned", true},
                                         {"versions", {{"Default", {{"name", "Default"}}}}}}}};
    EXPECT_TRUE(record::FromJson(record::DumpJson(definition), *d));
    return d;
  };
  const Json injector = {{"name", "header_injector"}, {"options", {{"add_headers", {{"x", "1"}}}}}};
  // In "unknown" a valid processor comes first, so one bad entry rejects the whole API rather than
  // being skipped. In "bad_options" the name is known, but add_headers is a number where the
  // injector above has an object.
  loader::Definitions definitions = {
      api("two", {injector, {{"name", "response_body_transform"}}}),
      api("unknown", {injector, {{"name", "no_such_processor"}}}),
      api("bad_options", {{{"name", "header_injector"}, {"options", {{"add_headers", 7}}}}}),
  };
  std::vector<std::string> handlers;
  auto world = loader::LoadApps(
      definitions, nullptr,
      MakeChainFactory({.success = [&](middleware::Exchange& x, const ApiRuntime& runtime) {
        for (const auto& handler : runtime.response_handlers) handlers.push_back(handler->Name());
        x.response.WriteHeader(200);
      }}),
      templates);
  EXPECT_EQ(world->Find("unknown"), nullptr);
  EXPECT_EQ(world->Find("bad_options"), nullptr);
  const loader::LoadedApi* loaded = world->Find("two");
  ASSERT_NE(loaded, nullptr);
  platform::http::Request request;
  request.method = "GET";
  request.target = request.path = "/two/x";
  platform::http::Response response;
  loaded->chain->Serve(request, response);
  // Handlers report other names than the definition uses: "response_body_transform" answers as
  // "ResponseTransformMiddleware". The order is that of the definition.
  EXPECT_EQ(handlers, (std::vector<std::string>{"HeaderInjector", "ResponseTransformMiddleware"}));
}

}  // namespace
}  // namespace orv::gatewaylib::proxy

namespace orv::gatewaylib::proxy {
namespace {

// The path rules a step finds are the request's facts, kept with the path they were found
// for: after a rewrite that loops back into the same API, the steps match the new path.
TEST(ChainFactory, StepsAfterALoopingRewriteMatchTheRewrittenPath) {
  auto templates = *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  // Each rule writes its own path into x-rule, so the header that arrives upstream tells which
  // rule was applied last.
  auto header_rule = [](const std::string& path) {
    return Json{{"path", path}, {"method", "GET"}, {"add_headers", {{"x-rule", path}}}};
  };
  Json paths = {
      {"transform_headers", {header_rule("/first"), header_rule("/second")}},
      {"url_rewrites", {{{"path", "/first"}, {"method", "GET"}, {"match_pattern", ".*"},
                         {"rewrite_to", "orv://self/self/second"}}}},
  };
  Json definition = {{"api_id", "self"},
                     {"name", "self"},
                     {"use_keyless", true},
                     {"proxy", {{"listen_path", "/self/"}, {"target_url", "http://up/"}}},
                     {"version_data", {{"not_versioned", true},
                                       {"versions", {{"Default", {{"name", "Default"},
                                                                  {"use_extended_paths", true},
                                                                  {"extended_paths", paths}}}}}}}};
  auto d = std::make_shared<apidef::APIDefinition>();
  ASSERT_TRUE(record::FromJson(record::DumpJson(definition), *d));
  std::vector<std::string> forwarded;  // path and x-rule of each request sent upstream
  auto world = loader::LoadApps(
      {d}, nullptr,
      MakeChainFactory({.success = [&](middleware::Exchange& x, const ApiRuntime&) {
        // The path shows that the rewrite took effect, the header that the second pass looked up
        // its rules anew.
        forwarded.push_back(x.request.path + " " + std::string(x.request.headers.Get("x-rule")));
        x.response.WriteHeader(200);
      }}),
      templates);
  const loader::LoadedApi* loaded = world->Find("self");
  ASSERT_NE(loaded, nullptr);
  struct Case {
    std::string path;
    std::vector<std::string> forwarded;
  } cases[] = {
      // Headers set for "/first", rewritten and looped: the second pass finds the rules of
      // "/second" (its headers; no rewrite, which would loop until the loop limit).
      {"/self/first", {"/self/second /second"}},
      {"/self/second", {"/self/second /second"}},
  };
  for (const auto& c : cases) {
    platform::http::Request request;
    request.method = "GET";
    request.target = request.path = c.path;
    platform::http::Response response;
    forwarded.clear();
    loaded->chain->Serve(request, response);
    EXPECT_EQ(response.Status(), 200) << c.path;
    // One entry even for "/self/first": its first pass loops instead of forwarding, and only the
    // second reaches the callback.
    EXPECT_EQ(forwarded, c.forwarded) << c.path;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
