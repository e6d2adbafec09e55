#include "gatewaylib/middleware/step_table.hpp"

#include <algorithm>
#include <array>

#include "gatewaylib/middleware/missing_access_check.hpp"
#include "gatewaylib/regexp/regexp.hpp"

namespace orv::gatewaylib::middleware {
namespace {

using Paths = apidef::ExtendedPathsSet;

template <class Pred>
bool AnyVersion(const apidef::APIDefinition& d, Pred pred) {
  return std::any_of(d.VersionData.Versions.begin(), d.VersionData.Versions.end(),
                     [&](const auto& entry) { return pred(entry.second.ExtendedPaths); });
}

// Hook rows are planned for every driver ("otto" or none: the JavaScript machine; "goplugin":
// native plug-ins; any other: a co-process runtime). A hook whose driver this build cannot run
// is left out when its chain is assembled (its factory makes no step), a co-process hook when
// its driver is not loaded.

bool Keyed(const PlanInput& in) { return !in.definition.UseKeylessAccess; }

template <class Hooks>
std::vector<std::string> HookNames(const PlanInput& in, const Hooks& hooks) {
  std::vector<std::string> names;
  for (const auto& hook : hooks) names.push_back(hook.Name);
  return names;
}

bool BasicAuthWanted(const PlanInput& in) {
  const auto& d = in.definition;
  if (!Keyed(in) || !d.UseBasicAuth) return false;
  return !d.BasicAuth.ExtractFromBody ||
         (!d.BasicAuth.BodyUserRegexp.empty() && !d.BasicAuth.BodyPasswordRegexp.empty() &&
          regexp::Compile(d.BasicAuth.BodyUserRegexp) &&
          regexp::Compile(d.BasicAuth.BodyPasswordRegexp));
}

bool Always(const PlanInput&) { return true; }

// The rows in chain order: id, name, guards access, rate-limit report group, authenticates,
// wanted, hooks.
const std::array<StepRow, 36> kRows = {{
    {kCors, "CORS", false, 0, false, [](const PlanInput& in) { return in.definition.CORS.Enable; }},
    {kPreHooks, "DynamicMiddleware", false, 0, false, Always,
     [](const PlanInput& in) { return HookNames(in, in.definition.CustomMiddleware.Pre); }},
    {kVersionCheck, "VersionCheck", false, 2, false, Always},
    {kRateCheck, "RateCheckMW", false, 0, false, Always},
    {kIPWhiteList, "IPWhiteListMiddleware", true, 1, false,
     [](const PlanInput& in) {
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
    {kBasicAuth, "BasicAuthKeyIsValid", true, 3, true, BasicAuthWanted},
    {kHTTPSignatureValidation, "HTTPSignatureValidationMiddleware", true, 3, true,
     [](const PlanInput& in) { return Keyed(in) && in.definition.EnableSignatureChecking; }},
    {kJWT, "JWTMiddleware", true, 3, true,
     [](const PlanInput& in) { return Keyed(in) && in.definition.EnableJWT; }},
    {kOpenID, "OpenIDMW", true, 3, true,
     [](const PlanInput& in) { return Keyed(in) && in.definition.UseOpenID; }},
    {kCustomKeyCheck, "DynamicMiddleware", true, 3, true, Always,
     [](const PlanInput& in) {
       const auto& d = in.definition;
       std::vector<std::string> names;
       const bool native = d.CustomMiddleware.Driver == "goplugin";
       if (Keyed(in) && (native ? d.UseGoPluginAuth : d.EnableCoProcessAuth)) {
         names.push_back(d.CustomMiddleware.AuthCheck.Name);
       }
       return names;
     }},
    {kAuthKey, "AuthKey", true, 3, false,
     [](const PlanInput& in) {
       return Keyed(in) && (in.definition.UseStandardAuth || !in.authenticated);
     }},
    // Under the JavaScript driver too: its hooks run as middleware after authentication.
    {kPostKeyAuthHooks, "DynamicMiddleware", false, 0, false, Keyed,
     [](const PlanInput& in) { return HookNames(in, in.definition.CustomMiddleware.PostKeyAuth); }},
    {kStripAuth, "StripAuth", false, 0, false,
     [](const PlanInput& in) { return Keyed(in) && in.definition.StripAuthData; }},
    {kKeyExpired, "KeyExpired", true, 3, false, Keyed},
    {kAccessRightsCheck, "AccessRightsCheck", true, 3, false, Keyed},
    {kGranularAccess, "GranularAccessMiddleware", true, 0, false, Keyed},
    {kRateLimitAndQuota, "RateLimitAndQuotaCheck", true, 0, false,
     [](const PlanInput& in) {
       return Keyed(in) && !(in.definition.DisableRateLimit && in.definition.DisableQuota);
     }},
    {kRateLimitForAPI, "RateLimitForAPI", true, 0, false,
     [](const PlanInput& in) {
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
       if (AnyVersion(in.definition, [](const Paths& p) { return !p.TransformJQ.empty(); })) {
         log::Get().Warning("JQ transform not supported.");
       }
       return false;
     }},
    {kTransformHeaders, "TransformHeaders", false, 0, false,
     [](const PlanInput& in) {
       const auto& versions = in.definition.VersionData.Versions;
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
     [](const PlanInput& in) { return HookNames(in, in.definition.CustomMiddleware.Post); }},
    {kRedisCache, "RedisCacheMiddleware", false, 0, false,
     [](const PlanInput& in) { return in.definition.CacheOptions.EnableCache; }},
}};

}  // namespace

std::span<const StepRow> StepRows() { return kRows; }

const StepRow* RowOf(int id) {
  if (id < 1 || id > static_cast<int>(kRows.size())) return nullptr;
  return &kRows[id - 1];  // the rows stand at their ids
}

std::vector<PlannedStep> PlanRequestChain(const apidef::APIDefinition& definition,
                                          const config::Config& conf) {
  std::vector<PlannedStep> plan;
  PlanInput in{definition, conf};
  for (const StepRow& row : kRows) {
    if (!row.wanted(in)) continue;
    if (row.hooks) {
      int index = 0;
      for (const auto& hook : row.hooks(in)) {
        plan.push_back({row.id, std::string(row.name) + " " + hook, index++});
        in.authenticated |= row.authenticates;
      }
      continue;
    }
    plan.push_back({row.id, std::string(row.name)});
    in.authenticated |= row.authenticates;
  }
  return plan;
}

std::vector<PlannedStep> PlanRateLimitChain(const std::vector<PlannedStep>& request_chain) {
  std::vector<PlannedStep> plan;
  for (int group = 1; group <= 3; ++group) {
    for (const auto& step : request_chain) {
      const StepRow* row = RowOf(step.number);
      if (row && row->report_group == group) plan.push_back(step);
    }
  }
  return plan;
}

std::vector<PlannedStep> PlanAccessChain(const std::vector<PlannedStep>& request_chain) {
  std::vector<PlannedStep> plan;
  for (const auto& step : request_chain) {
    // The organisation's quota and the limits count what they let through; the granular
    // rights judge the paths the requests sent on will ask for.
    const bool counts_or_judges_paths =
        step.number == kOrganizationMonitor || step.number == kGranularAccess ||
        step.number == kRateLimitAndQuota || step.number == kRateLimitForAPI;
    if (GuardsAccess(step) && !counts_or_judges_paths) plan.push_back(step);
  }
  return plan;
}

bool GuardsAccess(const PlannedStep& step) {
  const StepRow* row = RowOf(step.number);
  return row && row->guards_access;
}

void StepTable::Register(int id, StepFactory factory) {
  if (shared_.contains(id) && factories_.contains(id)) return RegisterShared(id, std::move(factory));
  if (RowOf(id) == nullptr || factories_.contains(id)) wrong_.push_back(id);
  factories_[id] = std::move(factory);
}

void StepTable::RegisterShared(int id, StepFactory factory) {
  if (RowOf(id) == nullptr) wrong_.push_back(id);
  shared_.insert(id);
  auto found = factories_.find(id);
  if (found == factories_.end()) {
    factories_[id] = std::move(factory);
    return;
  }
  found->second = [first = std::move(found->second),
                   second = std::move(factory)](const StepBuild& b) {
    auto made = first(b);
    return made ? made : second(b);
  };
}

const StepFactory* StepTable::FactoryOf(int id) const {
  auto found = factories_.find(id);
  return found == factories_.end() ? nullptr : &found->second;
}

Status StepTable::Check() const {
  if (wrong_.empty()) return Ok();
  const StepRow* row = RowOf(wrong_.front());
  return Fail("request step " + std::to_string(wrong_.front()) +
                  (row ? " (" + std::string(row->name) + ") registered twice" : " has no row"),
              ErrorKind::kFailedPrecondition);
}

AssembledSteps AssembleSteps(const StepTable& table, const std::vector<PlannedStep>& plan,
                             const std::shared_ptr<const ApiContext>& api, const log::Entry& log,
                             std::shared_ptr<const ProxyCallbacks> proxy) {
  AssembledSteps out;
  auto make = [&](const PlannedStep& step) -> std::shared_ptr<Middleware> {
    const StepFactory* factory = table.FactoryOf(step.number);
    return factory ? (*factory)({api, step, log, proxy}) : nullptr;
  };
  auto add = [&](const PlannedStep& step, std::shared_ptr<Middleware> made) {
    if (made) {
      out.steps.push_back(std::move(made));
      return true;
    }
    if (GuardsAccess(step)) {
      if (out.missing_guards.empty()) out.steps.push_back(std::make_shared<MissingAccessCheck>());
      out.missing_guards += (out.missing_guards.empty() ? "" : ", ") + step.name;
    } else {
      log.Debug("Step not available in this build, left out: " + step.name);
    }
    return false;
  };
  // A custom key check that cannot run on this node (co-process plug-ins off, its driver not
  // loaded, native plug-ins) is not in the chain; when no other authentication step is, the
  // standard key step stands at its own row in its place, as for a keyed API that names no
  // authentication at all.
  const bool standard_key_planned = std::any_of(
      plan.begin(), plan.end(), [](const PlannedStep& step) { return step.number == kAuthKey; });
  const PlannedStep standard_key{kAuthKey, "AuthKey"};
  bool authenticated = false;
  bool standard_key_due = false;
  for (const auto& step : plan) {
    if (standard_key_due && step.number > kAuthKey) {
      add(standard_key, make(standard_key));
      standard_key_due = false;
    }
    auto made = make(step);
    if (made && step.number == kCustomKeyCheck && api && !made->EnabledForSpec(*api)) {
      standard_key_due = !authenticated && !standard_key_planned;
      continue;
    }
    const StepRow* row = RowOf(step.number);
    if (add(step, std::move(made)) && row != nullptr && row->authenticates) authenticated = true;
  }
  if (standard_key_due) add(standard_key, make(standard_key));
  return out;
}

}  // namespace orv::gatewaylib::middleware
