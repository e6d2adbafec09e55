#pragma once
// The request chain of an API in its fixed order (middleware::StepRows). The plan names every
// step the API's settings call for; the chain holds those of them this build provides (the
// others are logged as not available and left out, an access check replaced by a refusal),
// ending in the loop handler and the success handler.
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
#include "gatewaylib/middleware/step_table.hpp"
#include "gatewaylib/proxy/batch.hpp"
#include "gatewaylib/proxy/director.hpp"
#include "gatewaylib/proxy/loop_handler.hpp"

namespace orv::platform::graphql {
class ExecutionHandler;
}

namespace orv::gatewaylib::proxy {

// Every family of request steps this build provides registers its factories (and its
// response processors) here: one line per family.
void RegisterRequestSteps(middleware::StepTable& table);
// The table they fill, made once.
const middleware::StepTable& RequestSteps();

// What an API serves with besides its chain: its spec and its director.
// Held by the API's chain; an exchange in flight shares it (shared_from_this) rather than
// copying it.
struct ApiRuntime : std::enable_shared_from_this<ApiRuntime> {
  std::shared_ptr<const spec::APISpec> spec;
  std::shared_ptr<Director> director;  // null when the target does not parse or is internal
  // Each version's director by its key in the definition, when a version of a versioned API
  // has a target of its own (else empty); looked up by the version's name.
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
  // The GraphQL execution engine of an API in the "executionEngine" mode, which answers its
  // requests in place of the upstream; null otherwise, or when it could not be made.
  std::shared_ptr<const platform::graphql::ExecutionHandler> graphql_engine;
  // Some header transform of the API may remove X-Forwarded-For (the proxy then asks whether
  // the request's does before it sets the header).
  bool may_remove_forwarded_for = false;
  // The cipher suites offered to TLS upstreams: the API's `ssl_ciphers`, else the gateway's
  // `proxy_ssl_ciphers`, by registry code (empty: the library's default).
  std::vector<std::uint16_t> upstream_cipher_suites;
};

struct ProxyServices {
  // Serves a request that goes upstream; called by the loop handler.
  std::function<void(middleware::Exchange&, const ApiRuntime&)> success;
  Director::HostDownCheck host_down;
  Director::DiscoveryFetch discovery_fetch;
  // The node's certificate store, for the client certificates presented to upstreams.
  std::shared_ptr<certs::CertificateManager> certificates;
  // The node's own listener, where batch requests send their requests; null: no batches.
  std::shared_ptr<const SelfListener> self;
};

loader::ChainFactory MakeChainFactory(ProxyServices services);

}  // namespace orv::gatewaylib::proxy
