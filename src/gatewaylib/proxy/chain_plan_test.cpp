// The chains the loader builds for an API, step by step: its request chain and the chains of
// its side routes (the rate-limit report, the batch route's access checks), for a set of
// definitions that calls for every row of the step table.
#include <gtest/gtest.h>

#include <map>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/chain.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/proxy/chain_builder.hpp"
#include "lib/record/json_text.hpp"
#include "platform/redis/client.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Json = record::Json;
using Names = std::vector<std::string>;

// Step names in the order they run. In a built result an empty side list can mean that the API has
// no such route; in an expected one it means the list is not compared.
struct BuiltChains {
  Names chain;
  Names rate_limits;  // the rate-limit report route's steps
  Names batch;        // the batch route's steps
};

// The node's stores as far as the build reads them: a response cache store (never reached).
std::shared_ptr<const middleware::NodeStores> CacheOnlyStores() {
  platform::redis::Options options;
  options.addrs = {"127.0.0.1:1"};
  auto stores = std::make_shared<middleware::NodeStores>();
  // Only the cache store is set. The client is given an address but no command is sent through it.
  stores->cache = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options),
                                                          "cache-");
  return stores;
}

// Sends a case through the loader's own path: JSON to definition, definition to API context,
// context to chain parts. Settings are therefore read under their JSON names, as in a stored
// definition. It also replaces the global configuration, which the caller has to put back.
BuiltChains Build(Json definition, const Json& conf) {
  config::Config node;
  EXPECT_TRUE(record::FromJson(record::DumpJson(conf), node));
  // Must come before MakeApiContext, which is given config::Global() and so sees this case's node
  // settings.
  config::SetGlobal(node);
  definition["api_id"] = "a";
  definition["name"] = "a";
  // Replaces any "proxy" a case brings. The path "/a/" gives the side routes their prefix, and the
  // target is never called, since no request is served.
  definition["proxy"] = {{"listen_path", "/a/"}, {"target_url", "http://127.0.0.1:1/"}};
  // A case without version data gets one "Default" version and is not versioned. A case that
  // brings its own keeps it whole.
  if (!definition.contains("version_data")) {
    definition["version_data"] = {{"not_versioned", true},
                                  {"versions", {{"Default", {{"name", "Default"}}}}}};
  }
  apidef::APIDefinition d;
  auto decoded = record::FromJson(record::DumpJson(definition), d);
  EXPECT_TRUE(decoded) << decoded.error().message;
  auto api = loader::MakeApiContext(d, config::Global(), CacheOnlyStores(), log::Get());
  EXPECT_NE(api, nullptr);
  // The expectation above records the failure but does not stop the function, so the null context
  // has to be caught before it is used.
  if (!api) return {};
  auto scope = std::make_shared<loader::LoadScope>();
  auto templates =
      middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  // Set before the factory runs, because the factory hands these templates to the response chain
  // and copies them into the runtime.
  scope->templates = *templates;
  // The success handler does nothing, as only the structure is looked at. A SelfListener has to be
  // given, even with its port still 0: without one the factory logs an error and leaves out the
  // batch route.
  auto parts = MakeChainFactory({.success = [](middleware::Exchange&, const ApiRuntime&) {},
                                 .self = std::make_shared<SelfListener>()})(api, scope);
  EXPECT_FALSE(parts.failure);
  // Builds a real chain and asks it for its names, so the comparison covers the steps that were
  // made and not merely the plan. The steps are moved in, so each list can be named once.
  auto names = [&](std::vector<std::shared_ptr<middleware::Middleware>> steps) {
    auto chain = middleware::Chain::Build(api, std::move(steps), scope->templates, nullptr);
    EXPECT_TRUE(chain);
    return chain ? (*chain)->StepNames() : Names{};
  };
  BuiltChains built;
  built.chain = names(std::move(parts.steps));
  // Routes are told apart by the end of their path, such as "/a/orv/batch/". Others, for instance
  // those OAuth adds, are passed over.
  for (auto& side : parts.side_routes) {
    if (side.path.ends_with("orv/rate-limits/")) built.rate_limits = names(std::move(side.steps));
    if (side.path.ends_with("orv/batch/")) built.batch = names(std::move(side.steps));
  }
  return built;
}

TEST(ChainPlan, EachApiGetsItsStepsInTheTablesOrder) {
  // One entry for each kind of per-path setting, so that the step serving it is called for:
  // "size_limits" brings RequestSizeLimitMiddleware, "virtual" brings VirtualEndpoint.
  Json every_path = {
      {"size_limits", {{{"path", "/s"}, {"method", "POST"}, {"size_limit", 1}}}},
      {"track_endpoints", {{{"path", "/t"}, {"method", "GET"}}}},
      {"validate_json", {{{"path", "/j"}, {"method", "POST"}, {"schema", Json::object()}}}},
      {"transform", {{{"path", "/b"}, {"method", "POST"}, {"template_data",
                                                            {{"template_mode", "blob"},
                                                             {"template_source", "e30="}}}}}},
      {"transform_jq", {{{"path", "/q"}, {"method", "GET"}, {"filter", "."}}}},
      {"transform_headers", {{{"path", "/h"}, {"method", "GET"}, {"add_headers", {{"x", "1"}}}}}},
      {"url_rewrites", {{{"path", "/r"}, {"method", "GET"}, {"match_pattern", "/r"},
                         {"rewrite_to", "/s"}}}},
      {"method_transforms", {{{"path", "/m"}, {"method", "GET"}, {"to_method", "POST"}}}},
      {"virtual", {{{"path", "/v"}, {"method", "GET"}, {"response_function_name", "f"}}}},
  };
  // The extended paths count although the API is not versioned: they sit in its "Default" version.
  Json every_version = {{"not_versioned", true},
                        {"versions", {{"Default", {{"name", "Default"},
                                                   {"use_extended_paths", true},
                                                   {"extended_paths", every_path}}}}}};
  // What follows authentication in a keyed API whose limits are on. The last name drops out when
  // both rate limits and quotas are disabled, as the final case shows.
  const Names keyed_tail = {"KeyExpired", "AccessRightsCheck", "GranularAccessMiddleware",
                            "RateLimitAndQuotaCheck"};
  // The front counts requests (no RateCheckMW step); a case that lists no side route's steps
  // leaves them unchecked.
  auto keyed = [&](Names head, Names tail = {}) {
    // For example, keyed({"AuthKey"}) gives VersionCheck, AuthKey, KeyExpired, AccessRightsCheck,
    // GranularAccessMiddleware, RateLimitAndQuotaCheck.
    Names all = {"VersionCheck"};
    all.insert(all.end(), head.begin(), head.end());
    all.insert(all.end(), keyed_tail.begin(), keyed_tail.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Several cases hold a fallback: when basic auth has a broken pattern, or co-process plug-ins
  // are off, AuthKey takes the place of the check that cannot be built, so the API stays keyed.
  // Where JWT is also enabled, JWTMiddleware remains and no AuthKey is added.
  struct Case {
    std::string name;
    // Hooks all share the name DynamicMiddleware, so their case proves number and position only:
    // two before VersionCheck, the authentication and post-key hooks after it, one at the end.
    Json definition;
    Json conf;
    // With every switch on, the two side lists differ: the report keeps OrganizationMonitor and
    // VersionCheck but not CertificateCheckMW, the batch route the reverse. Neither has
    // RateLimitAndQuotaCheck. For a batch, each of its requests meets that step when it passes the
    // API's whole chain.
    BuiltChains want;
  } cases[] = {
      {"keyless", {{"use_keyless", true}, {"enable_batch_request_support", true}}, {},
       {{"VersionCheck"}, {}, {}}},
      {"keyed, the standard key",
       {{"enable_batch_request_support", true}},
       {},
       {keyed({"AuthKey"}),
        {"VersionCheck", "AuthKey", "KeyExpired", "AccessRightsCheck"},
        {"AuthKey", "KeyExpired", "AccessRightsCheck"}}},
      {"every switch of a keyed API",
       {{"CORS", {{"enable", true}}},
        {"enable_ip_whitelisting", true},
        {"allowed_ips", {"10.0.0.1"}},
        {"enable_ip_blacklisting", true},
        {"blacklisted_ips", {"10.0.0.2"}},
        {"use_mutual_tls_auth", true},
        {"enable_context_vars", true},
        {"graphql", {{"enabled", true}}},
        {"use_oauth2", true},
        {"use_basic_auth", true},
        {"enable_signature_checking", true},
        {"enable_jwt", true},
        {"use_openid", true},
        {"use_standard_auth", true},
        {"strip_auth_data", true},
        {"global_rate_limit", {{"rate", 10}, {"per", 1}}},
        {"request_signing", {{"is_enabled", true}}},
        {"cache_options", {{"enable_cache", true}}},
        {"enable_batch_request_support", true},
        {"version_data", every_version}},
       {{"enforce_org_quotas", true}, {"enable_analytics", true}, {"enable_jsvm", true}},
       {{"CORS", "VersionCheck", "IPWhiteListMiddleware", "IPBlackListMiddleware",
         "CertificateCheckMW", "OrganizationMonitor", "RequestSizeLimitMiddleware",
         "MiddlewareContextVars", "TrackEndpointMiddleware", "GraphQLMiddleware",
         "Oauth2KeyExists", "BasicAuthKeyIsValid", "HTTPSignatureValidationMiddleware",
         "JWTMiddleware", "OpenIDMW", "AuthKey", "StripAuth", "KeyExpired", "AccessRightsCheck",
         "GranularAccessMiddleware", "RateLimitAndQuotaCheck", "RateLimitForAPI", "ValidateJSON",
         "TransformMiddleware", "TransformHeaders", "URLRewriteMiddleware", "TransformMethod",
         "VirtualEndpoint", "RequestSigning", "RedisCacheMiddleware"},
        {"IPWhiteListMiddleware", "IPBlackListMiddleware", "OrganizationMonitor", "VersionCheck",
         "Oauth2KeyExists", "BasicAuthKeyIsValid", "HTTPSignatureValidationMiddleware",
         "JWTMiddleware", "OpenIDMW", "AuthKey", "KeyExpired", "AccessRightsCheck"},
        {"IPWhiteListMiddleware", "IPBlackListMiddleware", "CertificateCheckMW",
         "Oauth2KeyExists", "BasicAuthKeyIsValid", "HTTPSignatureValidationMiddleware",
         "JWTMiddleware", "OpenIDMW", "AuthKey", "KeyExpired", "AccessRightsCheck"}}},
      {"basic auth from the body",
       {{"use_basic_auth", true},
        {"basic_auth", {{"extract_from_body", true},
                        {"body_user_regexp", "u=(\\w+)"},
                        {"body_password_regexp", "p=(\\w+)"}}}},
       {},
       {keyed({"BasicAuthKeyIsValid"}), {}, {}}},
      {"basic auth whose body pattern does not compile: the standard key instead",
       {{"use_basic_auth", true},
        {"basic_auth", {{"extract_from_body", true},
                        {"body_user_regexp", "u=(\\w+"},
                        {"body_password_regexp", "p=(\\w+)"}}}},
       {},
       {keyed({"AuthKey"}), {}, {}}},
      {"basic auth without body patterns, beside JWT",
       {{"use_basic_auth", true}, {"enable_jwt", true},
        {"basic_auth", {{"extract_from_body", true}}}},
       {},
       {keyed({"JWTMiddleware"}), {}, {}}},
      {"JavaScript hooks of every row",
       {{"enable_coprocess_auth", true},
        {"custom_middleware",
         {{"driver", "otto"},
          {"pre", {{{"name", "pre1"}}, {{"name", "pre2"}}}},
          {"auth_check", {{"name", "auth"}}},
          {"post_key_auth", {{{"name", "k1"}, {"require_session", true}}}},
          {"post", {{{"name", "post1"}}}}}}},
       {{"enable_jsvm", true}},
       {{"DynamicMiddleware", "DynamicMiddleware", "VersionCheck", "DynamicMiddleware",
         "DynamicMiddleware", "KeyExpired", "AccessRightsCheck", "GranularAccessMiddleware",
         "RateLimitAndQuotaCheck", "DynamicMiddleware"},
        {}, {}}},
      {"co-process hooks while co-process plug-ins are off: the standard key instead",
       {{"enable_coprocess_auth", true},
        {"custom_middleware",
         {{"driver", "python"},
          {"pre", {{{"name", "pre1"}}}},
          {"auth_check", {{"name", "auth"}}},
          {"post", {{{"name", "post1"}}}}}}},
       {},
       {keyed({"AuthKey"}), {}, {}}},
      {"a native authentication check that cannot load, after JWT",
       {{"use_go_plugin_auth", true},
        {"enable_jwt", true},
        {"custom_middleware", {{"driver", "goplugin"}, {"auth_check", {{"name", "a"}, {"path", "x.so"}}}}}},
       {},
       {keyed({"JWTMiddleware"}), {}, {}}},
      {"the API's own rate limit, keyless",
       {{"use_keyless", true}, {"global_rate_limit", {{"rate", 5}, {"per", 1}}}},
       {},
       {{"VersionCheck", "RateLimitForAPI"}, {}, {}}},
      {"a keyed API with rate limits and quotas off",
       {{"disable_rate_limit", true}, {"disable_quota", true},
        {"global_rate_limit", {{"rate", 5}, {"per", 1}}}},
       {},
       {{"VersionCheck", "AuthKey", "KeyExpired", "AccessRightsCheck",
         "GranularAccessMiddleware"},
        {},
        {}}},
  };
  // Each pass sets its own global configuration in Build, so no case inherits node settings from
  // the one before. A mismatch is reported with the case's name and the loop goes on.
  for (auto& c : cases) {
    BuiltChains built = Build(c.definition, c.conf);
    EXPECT_EQ(built.chain, c.want.chain) << c.name;
    // An empty list skips the comparison; it does not assert that the route is absent. The keyless
    // case, which gets no report route, is therefore not checked for that here.
    if (!c.want.rate_limits.empty()) {
      EXPECT_EQ(built.rate_limits, c.want.rate_limits) << c.name;
    }
    if (!c.want.batch.empty()) {
      EXPECT_EQ(built.batch, c.want.batch) << c.name;
    }
  }
  // Puts the default configuration back, so that tests run later in the same process do not see
  // the last case's settings.
  config::SetGlobal(config::Config{});
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
