#pragma once
// The request chain of an API in its fixed order. The plan names every step the API's
// settings call for; the chain holds those of them this build provides (the others are
// logged as not available and left out), ending in the loop handler and the success handler.
//
//   auto factory = MakeChainFactory({.success = forward});   // for loader::LoadApps
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/middleware/response_chain.hpp"
#include "gatewaylib/proxy/director.hpp"
#include "gatewaylib/proxy/loop_handler.hpp"

namespace orv::gatewaylib::proxy {

// One step of the chain, by its number in the order and its name.
struct PlannedStep {
  int number;
  std::string name;
};

// The steps the API's settings call for, in chain order.
std::vector<PlannedStep> PlanRequestChain(const apidef::APIDefinition& definition,
                                          const config::Config& conf);

// The steps of the rate-limit report route of a keyed API, out of its request chain's plan:
// the IP lists and organisation quotas, the version check, the authentication steps, key
// expiry and access rights.
std::vector<PlannedStep> PlanRateLimitChain(const std::vector<PlannedStep>& request_chain);

// What an API serves with besides its chain: its spec and its director.
// Held by the API's chain; an exchange in flight shares it (shared_from_this) rather than
// copying it.
struct ApiRuntime : std::enable_shared_from_this<ApiRuntime> {
  std::shared_ptr<const spec::APISpec> spec;
  std::shared_ptr<Director> director;  // null when the target does not parse or is internal
  // Versions with a target of their own (a versioned API only), by version name.
  std::map<std::string, std::shared_ptr<Director>> version_directors;

  // The director for the request's version.
  const Director* DirectorFor(const platform::http::Request& request,
                              ctx::RequestContext& context) const;
  // What error replies written after the chain has returned need.
  std::shared_ptr<const middleware::ApiContext> context;
  std::shared_ptr<const middleware::ErrorTemplates> templates;
  // Where upstream client certificates are read; null: none are presented.
  std::shared_ptr<certs::CertificateManager> certificates;
  // Run on the upstream's answer, in order, before it is relayed.
  middleware::ResponseHandlers response_handlers;
};

struct ProxyServices {
  // Serves a request that goes upstream; called by the loop handler.
  std::function<void(middleware::Exchange&, const ApiRuntime&)> success;
  Director::HostDownCheck host_down;
  Director::DiscoveryFetch discovery_fetch;
  // The node's certificate store, for the client certificates presented to upstreams.
  std::shared_ptr<certs::CertificateManager> certificates;
};

loader::ChainFactory MakeChainFactory(ProxyServices services);

}  // namespace orv::gatewaylib::proxy
