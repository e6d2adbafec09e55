#include "gatewaylib/proxy/chain_builder.hpp"

#include <algorithm>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/proxy/access_guards.hpp"
#include "gatewaylib/proxy/cors.hpp"
#include "gatewaylib/proxy/rate_limits.hpp"
#include "gatewaylib/proxy/upstream_certificates.hpp"
#include "gatewaylib/proxy/version_check.hpp"
#include "gatewaylib/middleware/worker_hop.hpp"

namespace orv::gatewaylib::proxy {
namespace {

template <class Pred>
bool AnyVersion(const apidef::APIDefinition& d, Pred pred) {
  return std::any_of(d.VersionData.Versions.begin(), d.VersionData.Versions.end(),
                     [&](const auto& entry) { return pred(entry.second.ExtendedPaths); });
}

// Hooks of the JavaScript driver are always in the chain; the other drivers' hooks run only
// when their plug-in driver is loaded, and no plug-in driver is part of this build.
bool JavaScriptHooks(const apidef::APIDefinition& d) {
  return d.CustomMiddleware.Driver.empty() || d.CustomMiddleware.Driver == "otto";
}

struct AssembledSteps {
  std::vector<std::shared_ptr<middleware::Middleware>> steps;
  std::string missing_guards;  // the names of the access checks left out, comma-separated
};

// The steps of `plan` this build provides, in plan order. An access check it lacks is replaced
// by a refusal where the first of them would stand, so that nothing after it runs.
AssembledSteps AssembleSteps(const std::vector<PlannedStep>& plan, const ApiRuntime& runtime,
                             const log::Entry& log) {
  AssembledSteps out;
  for (const auto& step : plan) {
    if (step.name == "CORS") {
      log.Debug("CORS ENABLED");
      out.steps.push_back(std::make_shared<CorsHandler>(runtime.spec->def().CORS));
    } else if (step.name == "VersionCheck") {
      out.steps.push_back(std::make_shared<VersionCheck>(runtime.spec));
    } else if (GuardsAccess(step)) {
      if (out.missing_guards.empty()) out.steps.push_back(std::make_shared<MissingAccessCheck>());
      out.missing_guards += (out.missing_guards.empty() ? "" : ", ") + step.name;
    } else {
      log.Debug("Step not available in this build, left out: " + step.name);
    }
  }
  return out;
}

}  // namespace

std::vector<PlannedStep> PlanRequestChain(const apidef::APIDefinition& d,
                                          const config::Config& conf) {
  std::vector<PlannedStep> plan;
  auto add = [&](int number, std::string name) { plan.push_back({number, std::move(name)}); };
  bool keyed = !d.UseKeylessAccess;
  bool js = JavaScriptHooks(d);

  if (d.CORS.Enable) add(1, "CORS");
  if (js) {
    for (const auto& hook : d.CustomMiddleware.Pre) add(2, "DynamicMiddleware " + hook.Name);
  }
  add(3, "VersionCheck");
  add(4, "RateCheckMW");
  if (d.EnableIpWhiteListing && !d.AllowedIPs.empty()) add(5, "IPWhiteListMiddleware");
  if (d.EnableIpBlacklisting && !d.BlacklistedIPs.empty()) add(6, "IPBlackListMiddleware");
  if (d.UseMutualTLSAuth) add(7, "CertificateCheckMW");
  if (conf.EnforceOrgQuotas) add(8, "OrganizationMonitor");
  if (AnyVersion(d, [](const auto& p) { return !p.SizeLimit.empty(); })) {
    add(9, "RequestSizeLimitMiddleware");
  }
  if (d.EnableContextVars) add(10, "MiddlewareContextVars");
  if (conf.EnableAnalytics && !d.DoNotTrack &&
      AnyVersion(d, [](const auto& p) { return !p.TrackEndpoints.empty(); })) {
    add(11, "TrackEndpointMiddleware");
  }
  if (d.GraphQL.Enabled) add(12, "GraphQLMiddleware");
  if (keyed) {
    bool auth_added = false;
    auto add_auth = [&](int number, std::string name) {
      add(number, std::move(name));
      auth_added = true;
    };
    if (d.UseOauth2) add_auth(13, "Oauth2KeyExists");
    bool body_patterns = !d.BasicAuth.ExtractFromBody ||
                         (!d.BasicAuth.BodyUserRegexp.empty() &&
                          !d.BasicAuth.BodyPasswordRegexp.empty() &&
                          regexp::Compile(d.BasicAuth.BodyUserRegexp) &&
                          regexp::Compile(d.BasicAuth.BodyPasswordRegexp));
    if (d.UseBasicAuth && body_patterns) add_auth(14, "BasicAuthKeyIsValid");
    if (d.EnableSignatureChecking) add_auth(15, "HTTPSignatureValidationMiddleware");
    if (d.EnableJWT) add_auth(16, "JWTMiddleware");
    if (d.UseOpenID) add_auth(17, "OpenIDMW");
    if (js && d.EnableCoProcessAuth) {
      add_auth(18, "DynamicMiddleware " + d.CustomMiddleware.AuthCheck.Name);
    }
    if (d.UseStandardAuth || !auth_added) add(19, "AuthKey");
    if (d.StripAuthData) add(21, "StripAuth");
    add(22, "KeyExpired");
    add(23, "AccessRightsCheck");
    add(24, "GranularAccessMiddleware");
    if (!(d.DisableRateLimit && d.DisableQuota)) add(25, "RateLimitAndQuotaCheck");
  }
  if (!d.DisableRateLimit && d.GlobalRateLimit.Rate != 0) add(26, "RateLimitForAPI");
  if (AnyVersion(d, [](const auto& p) { return !p.ValidateJSON.empty(); })) add(27, "ValidateJSON");
  if (AnyVersion(d, [](const auto& p) { return !p.Transform.empty(); })) {
    add(28, "TransformMiddleware");
  }
  if (AnyVersion(d, [](const auto& p) { return !p.TransformJQ.empty(); })) {
    log::Get().Warning("JQ transform not supported.");
  }
  bool global_headers = std::any_of(
      d.VersionData.Versions.begin(), d.VersionData.Versions.end(), [](const auto& entry) {
        return !entry.second.GlobalHeaders.empty() || !entry.second.GlobalHeadersRemove.empty();
      });
  if (global_headers || AnyVersion(d, [](const auto& p) { return !p.TransformHeader.empty(); })) {
    add(30, "TransformHeaders");
  }
  if (AnyVersion(d, [](const auto& p) { return !p.URLRewrite.empty(); })) {
    add(31, "URLRewriteMiddleware");
  }
  if (AnyVersion(d, [](const auto& p) { return !p.MethodTransforms.empty(); })) {
    add(32, "TransformMethod");
  }
  if (conf.EnableJSVM && AnyVersion(d, [](const auto& p) { return !p.Virtual.empty(); })) {
    add(33, "VirtualEndpoint");
  }
  if (d.RequestSigning.IsEnabled) add(34, "RequestSigning");
  if (js) {
    for (const auto& hook : d.CustomMiddleware.Post) add(35, "DynamicMiddleware " + hook.Name);
  }
  if (d.CacheOptions.EnableCache) add(36, "RedisCacheMiddleware");
  return plan;
}

std::vector<PlannedStep> PlanRateLimitChain(const std::vector<PlannedStep>& request_chain) {
  std::vector<PlannedStep> plan;
  auto take = [&](auto pred) {
    for (const auto& step : request_chain) {
      if (pred(step.number)) plan.push_back(step);
    }
  };
  take([](int n) { return n == 5 || n == 6 || n == 8; });
  take([](int n) { return n == 3; });
  take([](int n) { return (n >= 13 && n <= 19) || n == 22 || n == 23; });
  return plan;
}

const Director* ApiRuntime::DirectorFor(const platform::http::Request& request,
                                        ctx::RequestContext& context) const {
  if (!version_directors.empty()) {
    spec::VersionChoice version = spec->Version(request, context);
    if (version.version) {
      auto found = version_directors.find(version.version->Name);
      if (found != version_directors.end()) return found->second.get();
    }
  }
  return director.get();
}

loader::ChainFactory MakeChainFactory(ProxyServices services) {
  return [services = std::move(services)](const std::shared_ptr<const middleware::ApiContext>& api,
                                          const std::shared_ptr<loader::LoadScope>& scope) {
    const auto& d = api->spec->def();
    auto log = loader::ApiLog(scope && scope->log ? *scope->log : log::Get(), d);
    ApiRuntime runtime;
    runtime.spec = api->spec;
    runtime.context = api;
    const auto& spec = *runtime.spec;

    std::optional<TargetUrl> target;
    if (auto parsed = ParseTargetUrl(d.Proxy.TargetURL); parsed) target = std::move(*parsed);
    if (target && target->scheme != "orv") {
      runtime.director = std::make_shared<Director>(runtime.spec, *target, services.host_down,
                                                    services.discovery_fetch);
    }
    if (!d.VersionData.NotVersioned) {
      for (const auto& [key, version] : d.VersionData.Versions) {
        if (version.OverrideTarget.empty()) continue;
        log.Info("----> Version " + key + " has '" + version.OverrideTarget +
                 "' for override target");
        auto parsed = ParseTargetUrl(version.OverrideTarget);
        if (!parsed) {
          log.Error("Couldn't parse version target URL in MultiTarget: " + parsed.error().message);
          continue;
        }
        runtime.version_directors[version.Name] = std::make_shared<Director>(
            runtime.spec, *parsed, services.host_down, services.discovery_fetch);
      }
      if (!runtime.version_directors.empty()) log.Info("Multi target enabled");
    }
    if (d.UseKeylessAccess) log.Info("Checking security policy: Open");

    loader::ChainParts parts;
    const auto plan = PlanRequestChain(d, *spec.GlobalConfig);
    AssembledSteps assembled = AssembleSteps(plan, runtime, log);
    parts.steps = std::move(assembled.steps);
    if (!assembled.missing_guards.empty()) {
      log.Error("API needs access checks this gateway does not provide, every request is "
                "refused: " + assembled.missing_guards);
    }
    if (!d.UseKeylessAccess) {
      loader::SideRoute rate_limits;
      rate_limits.path = d.Proxy.ListenPath + std::string(kRateLimitsPath);
      log.Debug("Rate limit endpoint is: " + rate_limits.path);
      rate_limits.steps = AssembleSteps(PlanRateLimitChain(plan), runtime, log).steps;
      rate_limits.final_handler = [](middleware::Exchange& x) { UserRatesCheck(x); };
      parts.side_routes.push_back(std::move(rate_limits));
    }
    runtime.templates = scope->templates;
    if (UsesUpstreamCertificates(spec)) runtime.certificates = services.certificates;
    auto success = services.success;
    DummyProxyHandler final_handler(
        runtime.spec, target, scope,
        [success, shared = std::make_shared<const ApiRuntime>(runtime)](middleware::Exchange& x) {
          success(x, *shared);
        });
    // Forwarding never waits (the upstream answers later, on the upstream client's loop): a
    // request that needs nothing else goes upstream from its I/O thread. An internal loop runs
    // another API's chain, service discovery asks another server, and an upstream client
    // certificate may be read from the store: those go to a worker.
    const bool end_may_wait = (target && target->scheme == "orv") ||
                              d.Proxy.ServiceDiscovery.UseDiscoveryService ||
                              runtime.certificates != nullptr;
    parts.final_handler = [final_handler, end_may_wait,
                           api = runtime.context](middleware::Exchange& x) {
      if (!end_may_wait) return final_handler(x);
      middleware::RunChainEnd(x, api, [final_handler](middleware::Exchange& moved) { final_handler(moved); });
    };
    return parts;
  };
}

}  // namespace orv::gatewaylib::proxy
