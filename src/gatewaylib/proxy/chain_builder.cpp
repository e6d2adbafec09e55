/*
 * Turns one API definition into the parts the loader serves: its ordered request steps, its side
 * routes with shorter step lists of their own, and the handler that ends the chain. The factory
 * fills one ApiRuntime, then copies it behind a shared const pointer which the final handler and
 * the callbacks keep. The steps are assembled before that end exists, so they receive an empty
 * callbacks object that is filled last. An error from the response chain or from assembling a list
 * of steps is put in the parts, which are returned at once.
 */
#include "gatewaylib/proxy/chain_builder.hpp"

#include <algorithm>

#include "gatewaylib/coprocess/coprocess_middleware.hpp"
#include "gatewaylib/coprocess/register.hpp"
#include "gatewaylib/jsvm/steps/register.hpp"
#include "gatewaylib/middleware/access/register.hpp"
#include "gatewaylib/middleware/cache/register.hpp"
#include "gatewaylib/middleware/cors/register.hpp"
#include "gatewaylib/middleware/keyauth/register.hpp"
#include "gatewaylib/middleware/ratelimit/register.hpp"
#include "gatewaylib/middleware/tokenauth/register.hpp"
#include "gatewaylib/middleware/transform/register.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/worker_hop.hpp"
#include "gatewaylib/proxy/api_endpoints.hpp"
#include "gatewaylib/proxy/graphql_engine.hpp"
#include "gatewaylib/proxy/header_remove_list.hpp"
#include "gatewaylib/proxy/loop_handler.hpp"
#include "gatewaylib/proxy/oauth_routes.hpp"
#include "gatewaylib/proxy/rate_limits.hpp"
#include "gatewaylib/middleware/record_hit.hpp"
#include "gatewaylib/proxy/response_chain_builder.hpp"
#include "gatewaylib/proxy/stored_answer.hpp"
#include "gatewaylib/proxy/upstream_certificates.hpp"
#include "gatewaylib/proxy/upstream_transport.hpp"

namespace orv::gatewaylib::proxy {

// The order of these calls does not set the order of a chain, which follows the plan handed to
// AssembleSteps. A family left out here has no factories in the table, so a plan that names its
// steps finds none.
void RegisterRequestSteps(middleware::StepTable& table) {
  middleware::cors::RegisterSteps(table);
  middleware::access::RegisterSteps(table);
  middleware::tokenauth::RegisterSteps(table);
  middleware::keyauth::RegisterSteps(table);
  middleware::transform::RegisterSteps(table);
  middleware::cache::RegisterSteps(table);
  jsvm::RegisterSteps(table);
  middleware::ratelimit::RegisterSteps(table);
  coprocess::RegisterSteps(table);
  // Answers a plug-in gives directly are recorded as the success handler records the others.
  coprocess::SetHitRecorder([](const middleware::Exchange& x, int status,
                               const std::string& answer, std::int64_t total_ms) {
    // Without a spec there is no API definition to record the answer under, so nothing is
    // recorded.
    if (!x.api.spec) return;
    middleware::RecordHit(x.request, x.context, x.api, {total_ms, 0}, status, &answer);
  });
}

// The static is filled by the first caller, and the language makes other threads wait for it.
// Afterwards the table is const and shared by every API's build.
const middleware::StepTable& RequestSteps() {
  static const middleware::StepTable table = [] {
    middleware::StepTable made;
    RegisterRequestSteps(made);
    // A failed check is logged but does not stop the node: the table is returned as it was
    // registered.
    if (auto checked = made.Check(); !checked) log::Get().Base().Error(checked.error().message);
    return made;
  }();
  return table;
}

// The services are moved into the factory, which is called once for each API. Whatever an API
// needs from them is copied out into its runtime or its handlers, so the factory can be called
// again.
loader::ChainFactory MakeChainFactory(ProxyServices services) {
  return [services = std::move(services)](const std::shared_ptr<const middleware::ApiContext>& api,
                                          const std::shared_ptr<loader::LoadScope>& scope) {
    const auto& d = api->spec->def();
    auto log = loader::ApiLog(scope && scope->log ? *scope->log : log::Get(), d);
    ApiRuntime runtime;
    runtime.spec = api->spec;
    runtime.context = api;
    const auto& spec = *runtime.spec;

    // What the API's directors change while serving, shared by all of them.
    runtime.director_state = std::make_shared<DirectorState>();
    ForgetHostsWhenBreakersTrip(spec, runtime.director_state);
    // Stays empty when the target URL does not parse, which is not a failure here. The API then
    // has no director, and the loop handler below receives the empty target.
    std::optional<TargetUrl> target;
    if (auto parsed = ParseTargetUrl(d.Proxy.TargetURL); parsed) target = std::move(*parsed);
    // An "orv" target is an internal loop to another API's chain, so there is no upstream host to
    // direct to and the director stays null.
    if (target && target->scheme != "orv") {
      runtime.director = std::make_shared<Director>(runtime.spec, *target, services.host_down,
                                                    services.discovery_fetch,
                                                    runtime.director_state);
    }
    // One version with its own target is enough. Otherwise version_directors stays empty, as it
    // does for an API that is not versioned.
    const bool multi_target =
        !d.VersionData.NotVersioned &&
        std::any_of(d.VersionData.Versions.begin(), d.VersionData.Versions.end(),
                    [](const auto& entry) { return !entry.second.OverrideTarget.empty(); });
    if (multi_target) {
      // Every version by its key in the definition (requests find theirs by the version's
      // name); those without a target of their own, or with one that does not parse, use the
      // API's.
      for (const auto& [key, version] : d.VersionData.Versions) {
        auto& version_director = runtime.version_directors[key];
        // Set first, so that both early exits below leave the version on the API's director, which
        // may itself be null.
        version_director = runtime.director;
        if (version.OverrideTarget.empty()) {
          log.Info("----> Version " + key + " has no override target");
          continue;
        }
        log.Info("----> Version " + key + " has '" + version.OverrideTarget +
                 "' for override target");
        auto parsed = ParseTargetUrl(version.OverrideTarget);
        if (!parsed) {
          log.Error("Couldn't parse version target URL in MultiTarget: " + parsed.error().message);
          continue;
        }
        version_director = std::make_shared<Director>(runtime.spec, *parsed, services.host_down,
                                                      services.discovery_fetch,
                                                      runtime.director_state);
      }
      log.Info("Multi target enabled");
    }
    if (d.UseKeylessAccess) log.Info("Checking security policy: Open");

    loader::ChainParts parts;
    auto response_handlers =
        createResponseMiddlewareChain(api, log, scope ? scope->templates : nullptr);
    if (!response_handlers) {
      parts.failure = response_handlers.error();
      return parts;
    }
    runtime.response_handlers = std::move(*response_handlers);
    const auto plan = middleware::PlanRequestChain(d, *spec.GlobalConfig);
    // Filled below, once the chain's end exists.
    auto callbacks = std::make_shared<middleware::ProxyCallbacks>();
    // The plan is made once and used for three lists: these steps, the batch route's access checks
    // and the rate-limit report's. The callbacks are still empty here, so a step may keep the
    // pointer but must not call through it while being built.
    auto assembled = middleware::AssembleSteps(RequestSteps(), plan, api, log, callbacks);
    if (!assembled) {
      parts.failure = assembled.error();
      return parts;
    }
    parts.steps = std::move(assembled->steps);
    // This is no load failure: the API is still served, with refusals in place of the checks, and
    // the log tells the operator why.
    if (!assembled->missing_guards.empty()) {
      log.Error("API needs access checks this gateway does not provide, every request is "
                "refused: " + assembled->missing_guards);
    }
    if (d.GraphQL.Enabled && d.GraphQL.GraphQLPlayground.Enabled) {
      for (auto& route : PlaygroundRoutes(d, *spec.GlobalConfig, log)) {
        parts.side_routes.push_back(std::move(route));
      }
    }
    if (d.EnableBatchRequestSupport) {
      if (services.self) {
        auto batch = BatchRoute(api, services.self, log);
        // The caller is judged before any of its requests is sent.
        auto access =
            middleware::AssembleSteps(RequestSteps(), middleware::PlanAccessChain(plan), api, log);
        if (!access) {
          parts.failure = access.error();
          return parts;
        }
        batch.steps = std::move(access->steps);
        parts.side_routes.push_back(std::move(batch));
      } else {
        log.Error("Batch requests need the node's own listener, none is known: not served");
      }
    }
    // A keyless API has no key whose limits could be reported. For the listen path "/a/" the route
    // is "/a/orv/rate-limits/".
    if (!d.UseKeylessAccess) {
      loader::SideRoute rate_limits;
      rate_limits.path = d.Proxy.ListenPath + std::string(kRateLimitsPath);
      log.Debug("Rate limit endpoint is: " + rate_limits.path);
      auto report = middleware::AssembleSteps(RequestSteps(),
                                              middleware::PlanRateLimitChain(plan), api, log);
      if (!report) {
        parts.failure = report.error();
        return parts;
      }
      rate_limits.steps = std::move(report->steps);
      rate_limits.final_handler = [](middleware::Exchange& x) { UserRatesCheck(x); };
      parts.side_routes.push_back(std::move(rate_limits));
    }
    runtime.may_remove_forwarded_for = MayRemoveHeader(spec, "X-Forwarded-For");
    runtime.upstream_cipher_suites = UpstreamCipherSuites(*spec.GlobalConfig, &d);
    if (d.UseOauth2) {
      for (auto& route : AddOAuthHandlers(api, *spec.GlobalConfig)) {
        parts.side_routes.push_back(std::move(route));
      }
    }
    runtime.templates = scope->templates;
    // The API's response hooks run after its processors.
    for (auto& hook : coprocess::ResponseHooks(*api, runtime.templates)) {
      runtime.response_handlers.push_back(std::move(hook));
    }
    // Otherwise the pointer stays null, which also tells end_may_wait below that no certificate
    // store can be read.
    if (UsesUpstreamCertificates(spec) || PinsPublicKeys(spec)) {
      runtime.certificates = services.certificates;
    }
    auto success = services.success;
    const bool executes_graphql =
        d.GraphQL.Enabled &&
        d.GraphQL.ExecutionMode == apidef::kGraphQLExecutionModeExecutionEngine;
    if (executes_graphql) {
      // Needs the certificates and cipher suites set above, so it must stay after them. The
      // engine's handler then replaces the node's success handler for this API.
      runtime.graphql_engine = MakeGraphQLEngine(
          {runtime.spec, runtime.certificates, runtime.upstream_cipher_suites}, scope, log);
      success = ServeGraphQLExecution;
    }
    // Copies the runtime. A field set on `runtime` after this line would not reach the handlers,
    // so everything a request needs has to be filled in above.
    auto shared = std::make_shared<const ApiRuntime>(runtime);
    DummyProxyHandler final_handler(runtime.spec, target, scope,
                                    [success, shared](middleware::Exchange& x) {
                                      success(x, *shared);
                                    });
    // Forwarding never waits (the upstream answers later, on the upstream client's loop): a
    // request that needs nothing else goes upstream from its I/O thread. An internal loop runs
    // another API's chain, service discovery asks another server, and an upstream client
    // certificate may be read from the store, the GraphQL engine calls its data sources and
    // waits for them: those go to a worker.
    const bool end_may_wait = executes_graphql || (target && target->scheme == "orv") ||
                              d.Proxy.ServiceDiscovery.UseDiscoveryService ||
                              runtime.certificates != nullptr;
    parts.final_handler = [final_handler, end_may_wait,
                           api = runtime.context](middleware::Exchange& x) {
      // Runs the end on the calling thread. The other branch passes a copy of the handler, so the
      // work does not depend on this closure.
      if (!end_may_wait) return final_handler(x);
      middleware::RunChainEnd(x, api, [final_handler](middleware::Exchange& moved) { final_handler(moved); });
    };
    // A request that goes through the cache ends in the same handler as one that does not. The tap
    // is put on the exchange first, because the end may hand the exchange to a worker.
    callbacks->serve_with_cache = [end = parts.final_handler](
                                      middleware::Exchange& x,
                                      std::shared_ptr<const middleware::AnswerTap> tap) {
      x.answer_tap = std::move(tap);
      end(x);
    };
    // Uses the same handler list as a forwarded answer, with the API's response hooks at its end.
    callbacks->run_response_chain = [shared](middleware::Exchange& x,
                                             middleware::UpstreamResponse& answer,
                                             const user::SessionState& session) {
      return middleware::handleResponseChain(shared->response_handlers, x, answer, session);
    };
    callbacks->write_stored = [shared](middleware::Exchange& x, middleware::StoredAnswer& stored) {
      WriteStoredAnswer(x, *shared, stored);
    };
    return parts;
  };
}

}  // namespace orv::gatewaylib::proxy
