#include <gtest/gtest.h>

#include "gatewaylib/middleware/step_table.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::gatewaylib::middleware {
namespace {

using Json = record::Json;

std::vector<std::string> Plan(const Json& definition, const Json& conf = Json::object()) {
  apidef::APIDefinition d = test_support::DefinitionFromJson(definition);
  config::Config c;
  EXPECT_TRUE(record::FromJson(record::DumpJson(conf), c));
  std::vector<std::string> names;
  int last = 0;
  for (const auto& step : PlanRequestChain(d, c)) {
    EXPECT_GE(step.number, last) << "steps in table order (a hook row may give several)";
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
            (V{"DynamicMiddleware p", "VersionCheck", "RateCheckMW", "RequestSizeLimitMiddleware",
               "RedisCacheMiddleware"}))
      << "no JQ step, no virtual endpoints without the VM; plug-in hooks are planned whatever "
         "driver is loaded";
  EXPECT_EQ(Plan({{"enable_coprocess_auth", true},
                  {"custom_middleware",
                   {{"driver", "python"},
                    {"auth_check", {{"name", "auth"}}},
                    {"post_key_auth", {{{"name", "k1"}}, {{"name", "k2"}}}},
                    {"post", {{{"name", "after"}}}}}}}),
            (V{"VersionCheck", "RateCheckMW", "DynamicMiddleware auth", "DynamicMiddleware k1",
               "DynamicMiddleware k2", "KeyExpired", "AccessRightsCheck",
               "GranularAccessMiddleware", "RateLimitAndQuotaCheck", "DynamicMiddleware after"}))
      << "the custom key check authenticates (no AuthKey); post-key-auth hooks follow it";
  EXPECT_EQ(Plan({{"enable_coprocess_auth", true},
                  {"use_go_plugin_auth", true},
                  {"custom_middleware", {{"driver", "goplugin"}, {"auth_check", {{"name", "a"}}}}}}),
            (V{"VersionCheck", "RateCheckMW", "DynamicMiddleware a", "KeyExpired",
               "AccessRightsCheck", "GranularAccessMiddleware", "RateLimitAndQuotaCheck"}))
      << "native plug-ins authenticate by use_go_plugin_auth";
  EXPECT_EQ(Plan({{"use_keyless", true}, {"custom_middleware", {{"pre", {{{"name", "p"}}}}}}},
                 {{"enable_jsvm", true}}),
            (V{"DynamicMiddleware p", "VersionCheck", "RateCheckMW"}));
  // Post-key-auth hooks of every driver, the JavaScript one too, on keyed APIs only.
  for (const char* driver : {"", "otto", "python"}) {
    Json hooks = {{"driver", driver}, {"post_key_auth", {{{"name", "k"}}}}};
    EXPECT_EQ(Plan({{"custom_middleware", hooks}, {"disable_rate_limit", true},
                    {"disable_quota", true}}),
              (V{"VersionCheck", "RateCheckMW", "AuthKey", "DynamicMiddleware k", "KeyExpired",
                 "AccessRightsCheck", "GranularAccessMiddleware"}))
        << driver;
    EXPECT_EQ(Plan({{"use_keyless", true}, {"custom_middleware", hooks}}),
              (V{"VersionCheck", "RateCheckMW"}))
        << driver;
  }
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

TEST(StepTable, EachRowStandsAtItsIdAndNamesItsStep) {
  int id = 0;
  for (const StepRow& row : StepRows()) {
    EXPECT_EQ(row.id, ++id);
    EXPECT_EQ(RowOf(row.id), &row);
    EXPECT_FALSE(row.name.empty()) << row.id;
    EXPECT_TRUE(!row.authenticates || row.guards_access) << row.name;
  }
  EXPECT_EQ(RowOf(0), nullptr);
  EXPECT_EQ(RowOf(id + 1), nullptr);
}

struct Named : Middleware {
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  Outcome ProcessRequest(Exchange&, const Json&) override { return Outcome::Next(); }
  std::string name_;
};

StepFactory MakeNamed(std::string name) {
  return [name](const StepBuild&) { return std::make_shared<Named>(name); };
}

TEST(StepTable, AFactoryRegisteredTwiceOrWithoutARowIsReported) {
  StepTable table;
  table.Register(kVersionCheck, MakeNamed("first"));
  EXPECT_TRUE(table.Check());
  table.Register(kVersionCheck, MakeNamed("second"));
  auto twice = table.Check();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "request step 3 (VersionCheck) registered twice");

  StepTable rowless;
  rowless.Register(99, MakeNamed("x"));
  EXPECT_FALSE(rowless.Check());
}

// A shared row's factories are tried in order, whichever family registered first; the first
// step made is the row's.
TEST(StepTable, ASharedRowTakesTheFirstStepMade) {
  StepFactory none = [](const StepBuild&) { return std::shared_ptr<Middleware>(); };
  auto api = std::make_shared<const ApiContext>();
  PlannedStep planned{kPreHooks, "DynamicMiddleware hook"};
  log::Entry log(&log::Shared());
  struct Case {
    bool shared_first;
    std::vector<StepFactory> factories;  // the first registered as said, the others shared
    std::string made;                    // empty: no step
  } cases[] = {
      {false, {none, MakeNamed("second")}, "second"},
      {true, {none, MakeNamed("second")}, "second"},
      {true, {MakeNamed("first"), MakeNamed("second")}, "first"},
      {true, {none, none}, ""},
  };
  for (const auto& c : cases) {
    StepTable table;
    if (c.shared_first) {
      table.RegisterShared(kPreHooks, c.factories[0]);
    } else {
      table.Register(kPreHooks, c.factories[0]);
    }
    for (std::size_t i = 1; i < c.factories.size(); ++i) {
      table.RegisterShared(kPreHooks, c.factories[i]);
    }
    // A plain registration after a shared one joins the row too.
    table.Register(kPreHooks, none);
    EXPECT_TRUE(table.Check());
    auto made = (*table.FactoryOf(kPreHooks))({api, planned, log});
    EXPECT_EQ(made ? made->Name() : "", c.made);
  }
}

// The assembly takes the steps the table provides; an access check it lacks becomes one
// refusal where the first of them stands, and a step it lacks that guards nothing is left out.
TEST(StepTable, AssemblyRefusesInPlaceOfTheFirstMissingAccessCheck) {
  StepTable table;
  table.Register(kVersionCheck, MakeNamed("VersionCheck"));
  table.Register(kRequestSizeLimit, MakeNamed("RequestSizeLimitMiddleware"));
  std::vector<PlannedStep> plan = {{kCors, "CORS"},
                                   {kVersionCheck, "VersionCheck"},
                                   {kIPWhiteList, "IPWhiteListMiddleware"},
                                   {kRequestSizeLimit, "RequestSizeLimitMiddleware"},
                                   {kAuthKey, "AuthKey"}};
  auto api = std::make_shared<const ApiContext>();
  auto assembled = AssembleSteps(table, plan, api, log::Get().Base());
  std::vector<std::string> names;
  for (const auto& step : assembled.steps) names.push_back(step->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"VersionCheck", "MissingAccessCheck",
                                             "RequestSizeLimitMiddleware"}));
  EXPECT_EQ(assembled.missing_guards, "IPWhiteListMiddleware, AuthKey");
}

struct Disabled : Named {
  using Named::Named;
  bool EnabledForSpec(const ApiContext&) override { return false; }
};

// A custom key check that cannot run here (its plug-ins off, its driver not loaded) leaves the
// chain; the standard key step takes its place when nothing else authenticates, in the request
// chain and in the rate-limit report chain alike.
TEST(StepTable, ACustomKeyCheckThatCannotRunFallsBackToTheStandardKey) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name;
    bool enabled;
    std::vector<PlannedStep> plan;
    V steps;
  } cases[] = {
      {"disabled", false,
       {{kVersionCheck, "VersionCheck"}, {kCustomKeyCheck, "check"}, {kKeyExpired, "KeyExpired"}},
       V{"VersionCheck", "AuthKey", "KeyExpired"}},
      {"disabled, last", false,
       {{kVersionCheck, "VersionCheck"}, {kCustomKeyCheck, "check"}},
       V{"VersionCheck", "AuthKey"}},
      {"enabled", true,
       {{kVersionCheck, "VersionCheck"}, {kCustomKeyCheck, "check"}, {kKeyExpired, "KeyExpired"}},
       V{"VersionCheck", "check", "KeyExpired"}},
      {"after JWT", false,
       {{kJWT, "JWTMiddleware"}, {kCustomKeyCheck, "check"}, {kKeyExpired, "KeyExpired"}},
       V{"JWTMiddleware", "KeyExpired"}},
      {"with standard auth", false,
       {{kCustomKeyCheck, "check"}, {kAuthKey, "AuthKey"}, {kKeyExpired, "KeyExpired"}},
       V{"AuthKey", "KeyExpired"}},
  };
  for (const auto& c : cases) {
    StepTable table;
    for (int id : {kVersionCheck, kJWT, kAuthKey, kKeyExpired}) {
      table.Register(id, MakeNamed(std::string(RowOf(id)->name)));
    }
    const bool enabled = c.enabled;
    table.Register(kCustomKeyCheck, [enabled](const StepBuild&) -> std::shared_ptr<Middleware> {
      if (enabled) return std::make_shared<Named>("check");
      return std::make_shared<Disabled>("check");
    });
    auto api = std::make_shared<const ApiContext>();
    auto assembled = AssembleSteps(table, c.plan, api, log::Get().Base());
    V names;
    for (const auto& step : assembled.steps) names.push_back(step->Name());
    EXPECT_EQ(names, c.steps) << c.name;
    EXPECT_EQ(assembled.missing_guards, "") << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
