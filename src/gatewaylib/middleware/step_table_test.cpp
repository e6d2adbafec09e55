/*
 * Tests the path from an API's settings to its request chain: settings give a plan of steps, and a
 * StepTable's factories turn a plan into steps. The plan tests compare names, so each expected
 * list pins both which steps an API gets and their order. The assembly tests write their plans by
 * hand and register stub factories, which lets them withhold a factory, decline a step or fail at
 * will. Stubs are told apart by what Name returns, as no test here sends a request through a
 * chain.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "gatewaylib/middleware/step_table.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"

namespace orv::gatewaylib::middleware {
namespace {

using Json = record::Json;

// The row's place in the chain's order.
std::size_t Place(int id) {
  // The subtraction is defined only because RowOf points into the same array that StepRows spans,
  // and only for an id that has a row; a null from RowOf would make it meaningless.
  auto rows = StepRows();
  return static_cast<std::size_t>(RowOf(id) - rows.data());
}

// Plans the chain for a definition and config given as JSON, and checks the order on the way.
// Names are copied out because a PlannedStep's hook points into `d`, which ends with this call.
std::vector<std::string> Plan(const Json& definition, const Json& conf = Json::object()) {
  apidef::APIDefinition d = test_support::DefinitionFromJson(definition);
  config::Config c;
  EXPECT_TRUE(record::FromJson(record::DumpJson(conf), c));
  std::vector<std::string> names;
  std::size_t last = 0;
  for (const auto& step : PlanRequestChain(d, c)) {
    // Equal places are allowed, since two hooks of one row share its place; a smaller place than
    // the step before means the plan left the rows' order. `last` starts at 0, so the first step
    // passes whatever its row.
    EXPECT_GE(Place(step.id), last) << "steps in table order (a hook row may give several)";
    last = Place(step.id);
    names.push_back(step.name);
  }
  return names;
}

TEST(ChainPlan, StepsFollowTheTableAndTheApisSwitches) {
  using V = std::vector<std::string>;
  // A keyless API keeps the two steps that need no key; the next case, with no settings at all,
  // shows that an API is keyed unless it says otherwise and then gets AuthKey and the steps that
  // follow it.
  EXPECT_EQ(Plan({{"use_keyless", true}}), (V{"VersionCheck", "RateCheckMW"}));
  EXPECT_EQ(Plan(Json::object()),
            (V{"VersionCheck", "RateCheckMW", "AuthKey", "KeyExpired", "AccessRightsCheck",
               "GranularAccessMiddleware", "RateLimitAndQuotaCheck"}));
  // JWT alone would keep AuthKey out, as in the custom key check cases below; use_standard_auth
  // asks for it beside JWT. With both rate limit and quota disabled, RateLimitAndQuotaCheck drops
  // out too.
  EXPECT_EQ(Plan({{"enable_jwt", true}, {"use_standard_auth", true}, {"disable_rate_limit", true},
                  {"disable_quota", true}, {"CORS", {{"enable", true}}}}),
            (V{"CORS", "VersionCheck", "RateCheckMW", "JWTMiddleware", "AuthKey", "KeyExpired",
               "AccessRightsCheck", "GranularAccessMiddleware"}));
  // Three kinds of path rule, of which only size_limits leads to a step in the expected plan:
  // transform_jq gives none, and virtual needs enable_jsvm, which this case's config does not set.
  Json paths = {{"transform_jq", {{{"path", "/q"}, {"filter", "."}}}},
                {"size_limits", {{{"path", "/s"}, {"size_limit", 1}}}},
                {"virtual", {{{"path", "/v"}}}}};
  Json versions = {{"Default", {{"name", "Default"}, {"use_extended_paths", true},
                                {"extended_paths", paths}}}};
  // A hook step's name joins the row's name and the hook's, so the pre hook `p` appears as
  // "DynamicMiddleware p", ahead of VersionCheck.
  EXPECT_EQ(Plan({{"use_keyless", true},
                  {"version_data", {{"versions", versions}}},
                  {"custom_middleware", {{"driver", "python"}, {"pre", {{{"name", "p"}}}}}},
                  {"cache_options", {{"enable_cache", true}}}}),
            (V{"DynamicMiddleware p", "VersionCheck", "RateCheckMW", "RequestSizeLimitMiddleware",
               "RedisCacheMiddleware"}))
      << "no JQ step, no virtual endpoints without the VM; plug-in hooks are planned whatever "
         "driver is loaded";
  // Covers three hook rows at once. The two post_key_auth entries become two steps of one row, k1
  // before k2 as listed, which is why Plan accepts equal places.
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
  // Both authentication switches are on, yet the single auth_check hook gives a single step.
  EXPECT_EQ(Plan({{"enable_coprocess_auth", true},
                  {"use_go_plugin_auth", true},
                  {"custom_middleware", {{"driver", "goplugin"}, {"auth_check", {{"name", "a"}}}}}}),
            (V{"VersionCheck", "RateCheckMW", "DynamicMiddleware a", "KeyExpired",
               "AccessRightsCheck", "GranularAccessMiddleware", "RateLimitAndQuotaCheck"}))
      << "native plug-ins authenticate by use_go_plugin_auth";
  // No driver is named, which counts as the JavaScript one, and the config turns its machine on.
  EXPECT_EQ(Plan({{"use_keyless", true}, {"custom_middleware", {{"pre", {{{"name", "p"}}}}}}},
                 {{"enable_jsvm", true}}),
            (V{"DynamicMiddleware p", "VersionCheck", "RateCheckMW"}));
  // Post-key-auth hooks of every driver, the JavaScript one too, on keyed APIs only.
  for (const char* driver : {"", "otto", "python"}) {
    Json hooks = {{"driver", driver}, {"post_key_auth", {{{"name", "k"}}}}};
    // Rate limit and quota are switched off only to shorten the expected list; what matters is
    // that the hook stands right after AuthKey and before KeyExpired.
    EXPECT_EQ(Plan({{"custom_middleware", hooks}, {"disable_rate_limit", true},
                    {"disable_quota", true}}),
              (V{"VersionCheck", "RateCheckMW", "AuthKey", "DynamicMiddleware k", "KeyExpired",
                 "AccessRightsCheck", "GranularAccessMiddleware"}))
        << driver;
    // The same hooks on a keyless API give no step, since no key is ever checked for them to
    // follow.
    EXPECT_EQ(Plan({{"use_keyless", true}, {"custom_middleware", hooks}}),
              (V{"VersionCheck", "RateCheckMW"}))
        << driver;
  }
}

// Switches on more than the report route takes. CORS, mutual TLS and auth stripping must not show
// up in the result, nor may GranularAccessMiddleware and RateLimitAndQuotaCheck, which a keyed API
// has in its request chain by default.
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
  // OrganizationMonitor depends on this gateway-wide setting and not on the API's definition, so
  // without it the third expected name would be absent.
  c.EnforceOrgQuotas = true;
  std::vector<std::string> names;
  for (const auto& step : PlanRateLimitChain(PlanRequestChain(d, c))) names.push_back(step.name);
  // The order follows the report groups: the IP lists and the organisation's quotas come first,
  // then the version check, then authentication, key expiry and access rights.
  EXPECT_EQ(names, (std::vector<std::string>{"IPWhiteListMiddleware", "IPBlackListMiddleware",
                                             "OrganizationMonitor", "VersionCheck",
                                             "JWTMiddleware", "AuthKey", "KeyExpired",
                                             "AccessRightsCheck"}));
}

TEST(StepTable, EachIdNamesOneRow) {
  int highest = 0;
  for (const StepRow& row : StepRows()) {
    // Comparing addresses, not contents, catches a reused id: RowOf can return only one of two
    // rows with the same id, so the check fails for the other.
    EXPECT_EQ(RowOf(row.id), &row) << row.id;
    EXPECT_FALSE(row.name.empty()) << row.id;
    // An authentication step must also guard access. Otherwise a build without its factory would
    // drop the step silently instead of putting a refusal in its place.
    EXPECT_TRUE(!row.authenticates || row.guards_access) << row.name;
    highest = std::max(highest, row.id);
  }
  // Ids start at 1, and one past the highest has no row either, so both must give null and not a
  // neighbouring row.
  EXPECT_EQ(RowOf(0), nullptr);
  EXPECT_EQ(RowOf(highest + 1), nullptr);
}

// A step that lets each request pass and is known only by the name it was given, so a test can
// tell which factory made it.
struct Named : Middleware {
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  Outcome ProcessRequest(Exchange&, const Json&) override { return Outcome::Next(); }
  std::string name_;
};

// A step that its factory does make but that declines the API in its own check. This reaches the
// assembly by another way than a factory returning null, and both must end with the step left out.
struct Disabled : Named {
  using Named::Named;
  bool EnabledForSpec(const ApiContext&) override { return false; }
};

// A response processor without options of its own.
struct NoOptions : OrvResponseHandler {
  void HandleError(Exchange&) override {}
  Status HandleResponse(Exchange&, UpstreamResponse&, const user::SessionState&) override {
    return Ok();
  }
  Status Init(const Json&, const ApiContext&) override { return Ok(); }
  std::string Name() const override { return "NoOptions"; }
};

// The name is captured by value, so the factory outlives the argument and makes a new step at each
// call.
StepFactory MakeNamed(std::string name) {
  return [name](const StepBuild&) { return std::make_shared<Named>(name); };
}

// The names of the steps assembled for `plan`; the assembly must not fail.
std::vector<std::string> Assembled(const StepTable& table, const std::vector<PlannedStep>& plan,
                                   std::string* missing_guards = nullptr) {
  // An empty ApiContext will do, because the stub steps never read it.
  auto assembled = AssembleSteps(table, plan, std::make_shared<const ApiContext>(),
                                 log::Get().Base());
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a successful result. A failed EXPECT does not leave the function, hence the return that
  // follows, before the value is read.
  EXPECT_TRUE(assembled) << assembled.error().message;
  if (!assembled) return {};
  std::vector<std::string> names;
  for (const auto& step : assembled->steps) names.push_back(step->Name());
  if (missing_guards) *missing_guards = assembled->missing_guards;
  return names;
}

TEST(StepTable, AFactoryRegisteredTwiceOrWithoutARowIsReported) {
  StepTable table;
  table.Register(kVersionCheck, MakeNamed("first"));
  EXPECT_TRUE(table.Check());
  // The second registration is accepted here and only Check reports it, naming the step by its id
  // and its row's name.
  table.Register(kVersionCheck, MakeNamed("second"));
  auto twice = table.Check();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "request step 3 (VersionCheck) registered twice");

  StepTable rowless;
  // No row has id 99, so a single registration is enough for Check to fail.
  rowless.Register(99, MakeNamed("x"));
  EXPECT_FALSE(rowless.Check());
}

// A hook row's step is made by the factory of its hook's driver; a driver no family serves has
// none, and a processor's name registered twice is reported as a step's id is.
TEST(StepTable, AHookRowTakesTheFactoryOfItsHooksDriver) {
  StepTable table;
  table.Register(kPreHooks, HookDriver::kJavaScript, MakeNamed("script"));
  table.Register(kPreHooks, HookDriver::kCoProcess, MakeNamed("co-process"));
  EXPECT_TRUE(table.Check());
  apidef::MiddlewareDefinition hook;
  hook.Name = "h";
  // StepBuild holds references to the API, the planned step and the log, so all three are named
  // variables that outlive the factory call.
  auto api = std::make_shared<const ApiContext>();
  log::Entry log(&log::Shared());
  struct Case {
    HookDriver driver;
    std::string made;  // empty: no factory
  } cases[] = {
      {HookDriver::kJavaScript, "script"},
      {HookDriver::kCoProcess, "co-process"},
      {HookDriver::kNative, ""},
  };
  for (const auto& c : cases) {
    PlannedStep planned{kPreHooks, "DynamicMiddleware h", &hook, c.driver};
    const StepFactory* factory = table.FactoryOf(planned);
    // The factory must be present exactly when the case names one. The native driver has none
    // although the same row has two others, so the lookup may not fall back to another driver's.
    ASSERT_EQ(factory != nullptr, !c.made.empty()) << c.made;
    if (factory == nullptr) continue;
    auto made = (*factory)({api, planned, log});
    // Two things are checked: the factory did not fail, and the step it returned is not null,
    // which would mean the API does not want it.
    ASSERT_TRUE(made && *made) << c.made;
    EXPECT_EQ((*made)->Name(), c.made);
  }
  // A lookup by id alone uses driver -1, while these factories were stored under their own
  // drivers.
  EXPECT_EQ(table.FactoryOf(kPreHooks), nullptr) << "no factory for a hook row without a driver";

  // Two drivers on one row were fine above; a repeat of the same id and driver is what counts as
  // registered twice.
  table.Register(kPreHooks, HookDriver::kCoProcess, MakeNamed("again"));
  EXPECT_FALSE(table.Check());
  StepTable processors;
  processors.RegisterProcessor("p", InitialisedProcessor<NoOptions>());
  EXPECT_TRUE(processors.Check());
  EXPECT_EQ(processors.ProcessorOf("q"), nullptr);
  processors.RegisterProcessor("p", InitialisedProcessor<NoOptions>());
  auto twice = processors.Check();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "response processor p registered twice");
}

// What a factory says is the assembly's: a step not wanted (by the factory or by the step's own
// check) is left out, an error fails the whole assembly (the API is not loaded).
TEST(StepTable, AStepNotWantedIsLeftOutAndAFactorysErrorFailsTheAssembly) {
  StepTable table;
  table.Register(kVersionCheck, MakeNamed("VersionCheck"));
  // A null pointer in a successful result, not an error: the factory says the API does not want
  // the step.
  table.Register(kCors, [](const StepBuild&) { return std::shared_ptr<Middleware>(); });
  table.Register(kRequestSizeLimit,
                 [](const StepBuild&) { return std::make_shared<Disabled>("size"); });
  table.Register(kRedisCache, [](const StepBuild&) -> StepMade { return Fail("no cache"); });
  EXPECT_EQ(Assembled(table, {{kCors, "CORS"},
                              {kVersionCheck, "VersionCheck"},
                              {kRequestSizeLimit, "RequestSizeLimitMiddleware"}}),
            (std::vector<std::string>{"VersionCheck"}));
  // VersionCheck could be made, but one failing factory leaves no partial chain. The message takes
  // "cache" from the planned step's name, not from its row, and ends with the factory's own text.
  auto failed = AssembleSteps(table, {{kVersionCheck, "VersionCheck"}, {kRedisCache, "cache"}},
                              std::make_shared<const ApiContext>(), log::Get().Base());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "middleware cache: configuration load failed: no cache");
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
  std::string missing_guards;
  // CORS guards nothing and vanishes. The missing IP white list becomes the refusal, while the
  // missing AuthKey adds no second one and only its name to missing_guards.
  // RequestSizeLimitMiddleware stays in the list behind the refusal.
  EXPECT_EQ(Assembled(table, plan, &missing_guards),
            (std::vector<std::string>{"VersionCheck", "MissingAccessCheck",
                                      "RequestSizeLimitMiddleware"}));
  EXPECT_EQ(missing_guards, "IPWhiteListMiddleware, AuthKey");
}

// A custom key check that cannot run here (its plug-ins off, its driver not loaded), or basic
// auth whose body patterns do not compile, leaves the chain; the standard key step takes its
// place when nothing else authenticates, in the request chain and in the rate-limit report
// chain alike.
TEST(StepTable, ACustomKeyCheckThatCannotRunFallsBackToTheStandardKey) {
  using V = std::vector<std::string>;
  // In "disabled" the key check drops out and AuthKey goes in before KeyExpired; in "disabled,
  // last" nothing follows, so it must be added at the end. Where JWT or an enabled check remains,
  // AuthKey is not added, and where it is already planned it appears once.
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
      {"basic auth", false,
       {{kVersionCheck, "VersionCheck"}, {kBasicAuth, "basic"}, {kKeyExpired, "KeyExpired"}},
       V{"VersionCheck", "AuthKey", "KeyExpired"}},
      {"basic auth, then JWT", false,
       {{kBasicAuth, "basic"}, {kJWT, "JWTMiddleware"}, {kKeyExpired, "KeyExpired"}},
       V{"JWTMiddleware", "KeyExpired"}},
      {"basic auth, then a custom key check", true,
       {{kBasicAuth, "basic"}, {kCustomKeyCheck, "check"}, {kKeyExpired, "KeyExpired"}},
       V{"check", "KeyExpired"}},
  };
  for (const auto& c : cases) {
    // A new table for each case, since registering the same ids again would count as duplicates.
    StepTable table;
    for (int id : {kVersionCheck, kJWT, kAuthKey, kKeyExpired}) {
      table.Register(id, MakeNamed(std::string(RowOf(id)->name)));
    }
    const bool enabled = c.enabled;
    // The return type is spelled out because the two branches return pointers to different types,
    // which a lambda cannot deduce.
    table.Register(kCustomKeyCheck, [enabled](const StepBuild&) -> std::shared_ptr<Middleware> {
      if (enabled) return std::make_shared<Named>("check");
      return std::make_shared<Disabled>("check");
    });
    table.Register(kBasicAuth, [](const StepBuild&) { return std::make_shared<Disabled>("basic"); });
    std::string missing_guards;
    EXPECT_EQ(Assembled(table, c.plan, &missing_guards), c.steps) << c.name;
    // A declined check is not a missing one: its factory exists, so no name is reported and no
    // refusal is put in.
    EXPECT_EQ(missing_guards, "") << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
