#include <gtest/gtest.h>

#include "gatewaylib/proxy/chain_builder.hpp"
#include "gatewaylib/proxy/cors.hpp"
#include "gatewaylib/proxy/success_handler.hpp"
#include "gatewaylib/proxy/version_check.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Json = record::Json;

std::vector<std::string> Plan(const Json& definition, const Json& conf = Json::object()) {
  apidef::APIDefinition d = test_support::DefinitionFromJson(definition);
  config::Config c;
  EXPECT_TRUE(record::FromJson(record::DumpJson(conf), c));
  std::vector<std::string> names;
  int last = 0;
  for (const auto& step : PlanRequestChain(d, c)) {
    EXPECT_GT(step.number, last) << "steps in table order";
    last = step.number;
    names.push_back(step.name);
  }
  return names;
}

TEST(ChainPlan, StepsFollowTheTableAndTheApisSwitches) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Plan({{"use_keyless", true}}), (V{"VersionCheck", "RateCheckMW"}));
  EXPECT_EQ(Plan(Json::object()),
            (V{"VersionCheck", "RateCheckMW", "AuthKey", "KeyExpired", "AccessRightsCheck",
               "GranularAccessMiddleware", "RateLimitAndQuotaCheck"}));
  EXPECT_EQ(Plan({{"enable_jwt", true}, {"use_standard_auth", true}, {"disable_rate_limit", true},
                  {"disable_quota", true}, {"CORS", {{"enable", true}}}}),
            (V{"CORS", "VersionCheck", "RateCheckMW", "JWTMiddleware", "AuthKey", "KeyExpired",
               "AccessRightsCheck", "GranularAccessMiddleware"}));
  Json paths = {{"transform_jq", {{{"path", "/q"}, {"filter", "."}}}},
                {"size_limits", {{{"path", "/s"}, {"size_limit", 1}}}},
                {"virtual", {{{"path", "/v"}}}}};
  Json versions = {{"Default", {{"name", "Default"}, {"use_extended_paths", true},
                                {"extended_paths", paths}}}};
  EXPECT_EQ(Plan({{"use_keyless", true},
                  {"version_data", {{"versions", versions}}},
                  {"custom_middleware", {{"driver", "python"}, {"pre", {{{"name", "p"}}}}}},
                  {"cache_options", {{"enable_cache", true}}}}),
            (V{"VersionCheck", "RateCheckMW", "RequestSizeLimitMiddleware",
               "RedisCacheMiddleware"}))
      << "no JQ step, no virtual endpoints without the VM, no python hooks without plug-ins";
  EXPECT_EQ(Plan({{"use_keyless", true}, {"custom_middleware", {{"pre", {{{"name", "p"}}}}}}},
                 {{"enable_jsvm", true}}),
            (V{"DynamicMiddleware p", "VersionCheck", "RateCheckMW"}));
}

TEST(ChainPlan, TheRateLimitRouteTakesTheGuardsVersionAndAuthenticationSteps) {
  apidef::APIDefinition d;
  ASSERT_TRUE(record::FromJson(record::DumpJson(Json{{"enable_ip_whitelisting", true},
                                                     {"allowed_ips", {"10.0.0.1"}},
                                                     {"enable_ip_blacklisting", true},
                                                     {"blacklisted_ips", {"10.0.0.2"}},
                                                     {"use_mutual_tls_auth", true},
                                                     {"CORS", {{"enable", true}}},
                                                     {"enable_jwt", true},
                                                     {"use_standard_auth", true},
                                                     {"strip_auth_data", true}}),
                               d));
  config::Config c;
  c.EnforceOrgQuotas = true;
  std::vector<std::string> names;
  for (const auto& step : PlanRateLimitChain(PlanRequestChain(d, c))) names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string>{"IPWhiteListMiddleware", "IPBlackListMiddleware",
                                             "OrganizationMonitor", "VersionCheck",
                                             "JWTMiddleware", "AuthKey", "KeyExpired",
                                             "AccessRightsCheck"}));
}

TEST(VersionCheck, MockReplyCodes) {
  apidef::EndpointMethodMeta reply;
  reply.Headers = {{"x-one", "1"}};
  reply.Data = "body";
  struct Case {
    int code;
    bool ok;
    int status;
  } cases[] = {{202, true, 202}, {0, true, 200}, {1000, false, 0}, {99, false, 0}};
  for (const auto& c : cases) {
    reply.Code = c.code;
    platform::http::Response response;
    auto written = VersionCheck::DoMockReply(response, reply);
    EXPECT_EQ(written.has_value(), c.ok) << c.code;
    if (c.ok) {
      EXPECT_EQ(response.Status(), c.status);
      EXPECT_EQ(response.Header().Get("X-One"), "1");
    }
  }
  EXPECT_EQ(ExpiryHeaderValue(*spec::ParseExpiry("2031-03-29 23:59")), "Sat, 29 Mar 2031 23:59:00 UTC");
}

TEST(Cors, OriginMethodAndHeaderSettings) {
  apidef::CORSConfig conf;
  CorsHandler defaults(conf);
  EXPECT_TRUE(defaults.OriginAllowed("https://any.test"));
  EXPECT_TRUE(defaults.MethodAllowed("post"));
  EXPECT_FALSE(defaults.MethodAllowed("DELETE"));
  EXPECT_TRUE(defaults.HeadersAllowed({"Content-Type", "X-Requested-With"}));
  EXPECT_FALSE(defaults.HeadersAllowed({"X-Token"}));

  conf.AllowedOrigins = {"https://*.Example.com", "http://one.test"};
  conf.AllowedHeaders = {"x-token"};
  CorsHandler limited(conf);
  EXPECT_TRUE(limited.OriginAllowed("HTTPS://a.example.com"));
  EXPECT_FALSE(limited.OriginAllowed("https://example.com.evil.test"));
  EXPECT_TRUE(limited.OriginAllowed("http://one.test"));
  EXPECT_TRUE(limited.HeadersAllowed({"Origin", "X-Token"}));
  EXPECT_FALSE(limited.HeadersAllowed({"Accept"}));

  conf.AllowedHeaders = {"*"};
  EXPECT_TRUE(CorsHandler(conf).HeadersAllowed({"Anything"}));
}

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
    EXPECT_TRUE(record::FromJson(record::DumpJson(definition), *d));
    return d;
  };
  loader::Definitions definitions = {api("good", "/admin"), api("bad", "/admin[(")};
  auto world = loader::LoadApps(definitions, nullptr,
                                MakeChainFactory({.success = [](auto&, const auto&) {}}), templates);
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
    middleware::Exchange exchange{request, response, context, loaded->chain->api(), false};
    forwarded_may_block.clear();
    EXPECT_EQ(loaded->chain->Run(exchange), std::nullopt) << c.api << ": stopped for a worker";
    ASSERT_EQ(forwarded_may_block.size(), 1u) << c.api;
    EXPECT_EQ(forwarded_may_block[0], c.may_block_at_upstream) << c.api;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
