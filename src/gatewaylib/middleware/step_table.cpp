/*
 * Decides which steps an API's request chain has and in what order, then builds them. A single
 * table of rows fixes the order; planning walks it against the definition and configuration and
 * yields ids, names and hooks without creating a step. The rate-limit and access plans are picked
 * out of that list. Assembly looks up a registered factory for each planned step, so factories
 * must be registered before it runs, and Check reports registration mistakes collected on the way.
 */
#include "gatewaylib/middleware/step_table.hpp"

#include <algorithm>
#include <iterator>

#include "gatewaylib/middleware/missing_access_check.hpp"

namespace orv::gatewaylib::middleware {
namespace {

using Paths = apidef::ExtendedPathsSet;

// One matching version is enough to put the step into the chain of the whole API; with no versions
// the answer is false.
template <class Pred>
bool AnyVersion(const apidef::APIDefinition& d, Pred pred) {
  return std::any_of(d.VersionData.Versions.begin(), d.VersionData.Versions.end(),
                     [&](const auto& entry) { return pred(entry.second.ExtendedPaths); });
}

// Hook rows are planned for every driver (HookDriver). A hook whose driver this build cannot
// run is left out when its chain is assembled (no factory for its driver), a co-process hook
// when its driver is not loaded (its own check).

bool Keyed(const PlanInput& in) { return !in.definition.UseKeylessAccess; }

// The pointers aim into the container passed in, so it must outlive the plan that carries them and
// must not be resized meanwhile.
template <class Hooks>
std::vector<const apidef::MiddlewareDefinition*> HooksOf(const Hooks& hooks) {
  std::vector<const apidef::MiddlewareDefinition*> of;
  for (const auto& hook : hooks) of.push_back(&hook);
  return of;
}

bool Always(const PlanInput&) { return true; }

// The rows in chain order: id, name, guards access, rate-limit report group, authenticates,
// wanted, hooks.
const StepRow kRows[] = {
    {kCors, "CORS", false, 0, false, [](const PlanInput& in) { return in.definition.CORS.Enable; }},
    {kPreHooks, "DynamicMiddleware", false, 0, false, Always,
     [](const PlanInput& in) { return HooksOf(in.definition.CustomMiddleware.Pre); }},
    {kVersionCheck, "VersionCheck", false, 2, false, Always},
    {kRateCheck, "RateCheckMW", false, 0, false, Always},
    {kIPWhiteList, "IPWhiteListMiddleware", true, 1, false,
     [](const PlanInput& in) {
       // Both the switch and at least one address are needed: an enabled but empty list plans no
       // step.
       return in.definition.EnableIpWhiteListing && !in.definition.AllowedIPs.empty();
     }},
    {kIPBlackList, "IPBlackListMiddleware", true, 1, false,
     [](const PlanInput& in) {
       return in.definition.EnableIpBlacklisting && !in.definition.BlacklistedIPs.empty();
     }},
    {kCertificateCheck, "CertificateCheckMW", true, 0, false,
     [](const PlanInput& in) { return in.definition.UseMutualTLSAuth; }},
    {kOrganizationMonitor, "OrganizationMonitor", true, 1, false,
     [](const PlanInput& in) { return in.conf.EnforceOrgQuotas; }},
    {kRequestSizeLimit, "RequestSizeLimitMiddleware", false, 0, false,
     [](const PlanInput& in) {
       return AnyVersion(in.definition, [](const Paths& p) { return !p.SizeLimit.empty(); });
     }},
    {kContextVars, "MiddlewareContextVars", false, 0, false,
     [](const PlanInput& in) { return in.definition.EnableContextVars; }},
    {kTrackEndpoint, "TrackEndpointMiddleware", false, 0, false,
     [](const PlanInput& in) {
       return in.conf.EnableAnalytics && !in.definition.DoNotTrack &&
              AnyVersion(in.definition, [](const Paths& p) { return !p.TrackEndpoints.empty(); });
     }},
    {kGraphQL, "GraphQLMiddleware", false, 0, false,
     [](const PlanInput& in) { return in.definition.GraphQL.Enabled; }},
    {kOauth2KeyExists, "Oauth2KeyExists", true, 3, true,
     [](const PlanInput& in) { return Keyed(in) && in.definition.UseOauth2; }},
    // Its body patterns, when it reads the credentials from the body, are its own check's.
    {kBasicAuth, "BasicAuthKeyIsValid", true, 3, true,
     [](const PlanInput& in) { return Keyed(in) && in.definition.UseBasicAuth; }},
    {kHTTPSignatureValidation, "HTTPSignatureValidationMiddleware", true, 3, true,
     [](const PlanInput& in) { return Keyed(in) && in.definition.EnableSignatureChecking; }},
    {kJWT, "JWTMiddleware", true, 3, true,
     [](const PlanInput& in) { return Keyed(in) && in.definition.EnableJWT; }},
    {kOpenID, "OpenIDMW", true, 3, true,
     [](const PlanInput& in) { return Keyed(in) && in.definition.UseOpenID; }},
    {kCustomKeyCheck, "DynamicMiddleware", true, 3, true, Always,
     [](const PlanInput& in) {
       const auto& d = in.definition;
       std::vector<const apidef::MiddlewareDefinition*> hooks;
       // Which switch counts depends on the driver: UseGoPluginAuth for "goplugin",
       // EnableCoProcessAuth for any other, the JavaScript one included. The row itself is always
       // wanted; an empty list here is what keeps it out of the plan.
       const bool native = HookDriverOf(d) == HookDriver::kNative;
       if (Keyed(in) && (native ? d.UseGoPluginAuth : d.EnableCoProcessAuth)) {
         hooks.push_back(&d.CustomMiddleware.AuthCheck);
       }
       return hooks;
     }},
    {kAuthKey, "AuthKey", true, 3, false,
     [](const PlanInput& in) {
       // This reads what the rows above have set, so the row must stay below those that
       // authenticate. A keyed API with only JWT on gets no standard key step, one with no
       // authentication named gets it, and UseStandardAuth adds it beside the others.
       return Keyed(in) && (in.definition.UseStandardAuth || !in.authenticated);
     }},
    // Under the JavaScript driver too: its hooks run as middleware after authentication.
    {kPostKeyAuthHooks, "DynamicMiddleware", false, 0, false, Keyed,
     [](const PlanInput& in) { return HooksOf(in.definition.CustomMiddleware.PostKeyAuth); }},
    {kStripAuth, "StripAuth", false, 0, false,
     [](const PlanInput& in) { return Keyed(in) && in.definition.StripAuthData; }},
    {kKeyExpired, "KeyExpired", true, 3, false, Keyed},
    {kAccessRightsCheck, "AccessRightsCheck", true, 3, false, Keyed},
    {kGranularAccess, "GranularAccessMiddleware", true, 0, false, Keyed},
    {kRateLimitAndQuota, "RateLimitAndQuotaCheck", true, 0, false,
     [](const PlanInput& in) {
       // One step does both jobs, so it is left out only when rate limit and quota are both
       // disabled.
       return Keyed(in) && !(in.definition.DisableRateLimit && in.definition.DisableQuota);
     }},
    {kRateLimitForAPI, "RateLimitForAPI", true, 0, false,
     [](const PlanInput& in) {
       // Unlike the row above, this one does not ask for a keyed API, so a keyless one can have it
       // too; a rate of 0 plans no step.
       return !in.definition.DisableRateLimit && in.definition.GlobalRateLimit.Rate != 0;
     }},
    {kValidateJSON, "ValidateJSON", false, 0, false,
     [](const PlanInput& in) {
       return AnyVersion(in.definition, [](const Paths& p) { return !p.ValidateJSON.empty(); });
     }},
    {kTransform, "TransformMiddleware", false, 0, false,
     [](const PlanInput& in) {
       return AnyVersion(in.definition, [](const Paths& p) { return !p.Transform.empty(); });
     }},
    {kTransformJQ, "TransformJQMiddleware", false, 0, false,
     [](const PlanInput& in) {
       // The answer is false either way, so this row never enters a plan; a definition with JQ
       // transforms gets the warning each time a plan is made.
       if (AnyVersion(in.definition, [](const Paths& p) { return !p.TransformJQ.empty(); })) {
         log::Get().Warning("JQ transform not supported.");
       }
       return false;
     }},
    {kTransformHeaders, "TransformHeaders", false, 0, false,
     [](const PlanInput& in) {
       const auto& versions = in.definition.VersionData.Versions;
       // Global headers belong to a version rather than to a path, so AnyVersion, which sees only
       // the extended paths, cannot find them.
       bool global_headers = std::any_of(versions.begin(), versions.end(), [](const auto& entry) {
         return !entry.second.GlobalHeaders.empty() || !entry.second.GlobalHeadersRemove.empty();
       });
       return global_headers ||
              AnyVersion(in.definition, [](const Paths& p) { return !p.TransformHeader.empty(); });
     }},
    {kURLRewrite, "URLRewriteMiddleware", false, 0, false,
     [](const PlanInput& in) {
       return AnyVersion(in.definition, [](const Paths& p) { return !p.URLRewrite.empty(); });
     }},
    {kTransformMethod, "TransformMethod", false, 0, false,
     [](const PlanInput& in) {
       return AnyVersion(in.definition,
                         [](const Paths& p) { return !p.MethodTransforms.empty(); });
     }},
    {kVirtualEndpoint, "VirtualEndpoint", false, 0, false,
     [](const PlanInput& in) {
       return in.conf.EnableJSVM &&
              AnyVersion(in.definition, [](const Paths& p) { return !p.Virtual.empty(); });
     }},
    {kRequestSigning, "RequestSigning", false, 0, false,
     [](const PlanInput& in) { return in.definition.RequestSigning.IsEnabled; }},
    {kPostHooks, "DynamicMiddleware", false, 0, false, Always,
     [](const PlanInput& in) { return HooksOf(in.definition.CustomMiddleware.Post); }},
    {kRedisCache, "RedisCacheMiddleware", false, 0, false,
     [](const PlanInput& in) { return in.definition.CacheOptions.EnableCache; }},
};

// The row's place in the chain's order; past the last row for an id no row has.
std::size_t PlaceOf(int id) {
  // Rows are told apart by id, because names repeat: "DynamicMiddleware" stands for several hook
  // rows.
  const auto* found = std::find_if(std::begin(kRows), std::end(kRows),
                                   [id](const StepRow& row) { return row.id == id; });
  return static_cast<std::size_t>(found - std::begin(kRows));
}

// Fills the driver half of a factory's key for a step that is not a hook, so it must differ from
// the values of HookDriver.
constexpr int kNotAHook = -1;

}  // namespace

// An empty driver counts as JavaScript, like "otto". A name not listed here is taken for a
// co-process driver without being checked, so a misspelt "goplugin" ends up there as well.
HookDriver HookDriverOf(const apidef::APIDefinition& definition) {
  const auto& driver = definition.CustomMiddleware.Driver;
  if (driver.empty() || driver == "otto") return HookDriver::kJavaScript;
  if (driver == "goplugin") return HookDriver::kNative;
  return HookDriver::kCoProcess;
}

std::span<const StepRow> StepRows() { return kRows; }

// Null for an id without a row; otherwise the pointer stays valid, as it aims into the static
// table.
const StepRow* RowOf(int id) {
  const std::size_t place = PlaceOf(id);
  return place < std::size(kRows) ? &kRows[place] : nullptr;
}

// Walks the rows in order and turns each wanted one into a step, or into one step per hook. A
// keyed API with a pre hook "a" that turns on nothing else begins with "DynamicMiddleware a",
// "VersionCheck", "RateCheckMW", "AuthKey", "KeyExpired". Hook steps point to their definitions,
// so the plan depends on those staying in place.
std::vector<PlannedStep> PlanRequestChain(const apidef::APIDefinition& definition,
                                          const config::Config& conf) {
  std::vector<PlannedStep> plan;
  PlanInput in{definition, conf};
  for (const StepRow& row : kRows) {
    // Asked row by row rather than up front, since an answer may depend on whether an earlier row
    // authenticates.
    if (!row.wanted(in)) continue;
    if (row.hooks) {
      for (const apidef::MiddlewareDefinition* hook : row.hooks(in)) {
        plan.push_back({row.id, std::string(row.name) + " " + hook->Name, hook,
                        HookDriverOf(definition)});
        // Set inside the loop, so a hook row that yields no hooks does not count as authentication
        // and the standard key step can still be planned.
        in.authenticated |= row.authenticates;
      }
      continue;
    }
    plan.push_back({row.id, std::string(row.name)});
    in.authenticated |= row.authenticates;
  }
  return plan;
}

// Orders steps by report group, keeping the chain's order within a group and dropping group 0. A
// chain of VersionCheck (2), IPWhiteListMiddleware (1) and AuthKey (3) becomes
// IPWhiteListMiddleware, VersionCheck, AuthKey.
std::vector<PlannedStep> PlanRateLimitChain(const std::vector<PlannedStep>& request_chain) {
  std::vector<PlannedStep> plan;
  for (int group = 1; group <= 3; ++group) {
    for (const auto& step : request_chain) {
      const StepRow* row = RowOf(step.id);
      if (row && row->report_group == group) plan.push_back(step);
    }
  }
  return plan;
}

// Keeps the guards that judge the caller: the IP lists, the certificate check, the authentication
// steps, key expiry and access rights, as far as the request chain has them.
std::vector<PlannedStep> PlanAccessChain(const std::vector<PlannedStep>& request_chain) {
  std::vector<PlannedStep> plan;
  for (const auto& step : request_chain) {
    // The organisation's quota and the limits count what they let through; the granular
    // rights judge the paths the requests sent on will ask for.
    const bool counts_or_judges_paths =
        step.id == kOrganizationMonitor || step.id == kGranularAccess ||
        step.id == kRateLimitAndQuota || step.id == kRateLimitForAPI;
    if (GuardsAccess(step) && !counts_or_judges_paths) plan.push_back(step);
  }
  return plan;
}

// An id without a row guards nothing, so assembly merely leaves such a step out when it has no
// factory.
bool GuardsAccess(const PlannedStep& step) {
  const StepRow* row = RowOf(step.id);
  return row && row->guards_access;
}

void StepTable::Register(int id, StepFactory factory) { Add(id, kNotAHook, std::move(factory)); }

void StepTable::Register(int id, HookDriver driver, StepFactory factory) {
  Add(id, static_cast<int>(driver), std::move(factory));
}

void StepTable::Add(int id, int driver, StepFactory factory) {
  // Mistakes are only noted here and surface in Check. The test must come before the assignment
  // below, which would make each registration look like a duplicate. One id under two drivers is
  // no mistake, because the key holds both.
  if (RowOf(id) == nullptr || factories_.contains({id, driver})) wrong_.push_back(id);
  factories_[{id, driver}] = std::move(factory);
}

void StepTable::RegisterProcessor(std::string_view name, ProcessorFactory factory) {
  // The factory is passed as a copy, so when the name is taken it is still whole and can be moved
  // over the earlier one below.
  auto [at, added] = processors_.try_emplace(std::string(name), factory);
  if (!added) {
    wrong_processors_.emplace_back(name);
    at->second = std::move(factory);
  }
}

const StepFactory* StepTable::FactoryOf(int id) const {
  auto found = factories_.find({id, kNotAHook});
  return found == factories_.end() ? nullptr : &found->second;
}

const StepFactory* StepTable::FactoryOf(const PlannedStep& step) const {
  // A hook step is looked up by id and driver together, so a factory registered for one driver is
  // not used for another.
  if (step.hook == nullptr) return FactoryOf(step.id);
  auto found = factories_.find({step.id, static_cast<int>(step.driver)});
  return found == factories_.end() ? nullptr : &found->second;
}

const ProcessorFactory* StepTable::ProcessorOf(std::string_view name) const {
  auto found = processors_.find(name);
  return found == processors_.end() ? nullptr : &found->second;
}

Status StepTable::Check() const {
  if (!wrong_.empty()) {
    // Both kinds of mistake share one list, and whether a row exists tells them apart. Only the
    // first mistake is reported, request steps before response processors.
    const StepRow* row = RowOf(wrong_.front());
    return Fail("request step " + std::to_string(wrong_.front()) +
                    (row ? " (" + std::string(row->name) + ") registered twice" : " has no row"),
                ErrorKind::kFailedPrecondition);
  }
  if (!wrong_processors_.empty()) {
    return Fail("response processor " + wrong_processors_.front() + " registered twice",
                ErrorKind::kFailedPrecondition);
  }
  return Ok();
}

// Builds the plan's steps in order. A factory that reports an error fails the whole assembly,
// whereas a step with no factory is left out if it guards nothing and replaced by a
// MissingAccessCheck if it does.
Result<AssembledSteps> AssembleSteps(const StepTable& table,
                                     const std::vector<PlannedStep>& plan,
                                     const std::shared_ptr<const ApiContext>& api,
                                     const log::Entry& log,
                                     std::shared_ptr<const ProxyCallbacks> proxy) {
  AssembledSteps out;
  // Adds the step of `step`; false when none was added (not wanted, or not in this build).
  auto add = [&](const PlannedStep& step) -> Result<bool> {
    const StepFactory* factory = table.FactoryOf(step);
    if (factory == nullptr) {
      if (GuardsAccess(step)) {
        // One MissingAccessCheck covers all missing guards and stands where the first was due, so
        // this test must run before the name is added. With JWTMiddleware and KeyExpired missing,
        // the list reads "JWTMiddleware, KeyExpired".
        if (out.missing_guards.empty()) {
          out.steps.push_back(std::make_shared<MissingAccessCheck>());
        }
        out.missing_guards += (out.missing_guards.empty() ? "" : ", ") + step.name;
      } else {
        log.Debug("Step not available in this build, left out: " + step.name);
      }
      return false;
    }
    StepMade made = (*factory)({api, step, log, proxy});
    if (!made) {
      log.WithField("mw", step.name)
          .WithError(made.error().message)
          .Error("[Middleware] Configuration load failed");
      return Fail("middleware " + step.name + ": configuration load failed: " +
                      made.error().message,
                  ErrorKind::kFailedPrecondition);
    }
    std::shared_ptr<Middleware> built = std::move(*made);
    // A step can decline in two ways, by its factory giving null or by its own check of the API.
    // Init comes after both, so a declined step is never initialised; with no API, neither the
    // check nor Init runs.
    if (built == nullptr || (api && !built->EnabledForSpec(*api))) return false;
    if (api) built->Init(*api);
    out.steps.push_back(std::move(built));
    return true;
  };
  // An authentication step the API's settings call for may not be wanted after all (basic
  // auth whose body patterns do not compile, a custom key check that cannot run on this node):
  // when no other authentication step is in the chain, the standard key step stands at its own
  // row in its place, as for a keyed API that names no authentication at all.
  const bool standard_key_planned = std::any_of(
      plan.begin(), plan.end(), [](const PlannedStep& step) { return step.id == kAuthKey; });
  const PlannedStep standard_key{kAuthKey, "AuthKey"};
  bool authenticated = false;
  bool authentication_declined = false;
  // Captures by reference, so each call judges the flags as they stand at that point of the loop.
  auto standard_key_due = [&] {
    return authentication_declined && !authenticated && !standard_key_planned;
  };
  for (const auto& step : plan) {
    // The standard key step goes in just before the first step whose row lies beyond its own. If
    // basic auth declines and KeyExpired comes next, AuthKey is built between them. Waiting until
    // then also gives later authentication rows their chance.
    if (standard_key_due() && PlaceOf(step.id) > PlaceOf(kAuthKey)) {
      if (auto added = add(standard_key); !added) return std::unexpected(added.error());
      // Ends the due condition, so the step is not added again before the next step or after the
      // loop.
      authentication_declined = false;
    }
    auto added = add(step);
    if (!added) return std::unexpected(added.error());
    const StepRow* row = RowOf(step.id);
    if (row == nullptr || !row->authenticates) continue;
    if (*added) {
      // One authentication step that was built is enough to rule out the standard key, even if
      // another declined before or after it.
      authenticated = true;
    } else if (table.FactoryOf(step) != nullptr) {
      // Only a step that has a factory counts as declined. Without one, add has already put the
      // MissingAccessCheck in the chain, and the standard key must not take the place of the
      // missing guard.
      authentication_declined = true;
    }
  }
  // Covers a plan that ends before any row beyond AuthKey, as when the declined step was the last
  // one.
  if (standard_key_due()) {
    if (auto added = add(standard_key); !added) return std::unexpected(added.error());
  }
  return out;
}

}  // namespace orv::gatewaylib::middleware
