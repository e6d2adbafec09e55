#pragma once
// What an API serves with besides its request chain (`ApiRuntime`: its spec, its directors,
// its response handlers and what its error replies and upstream calls need), and the node's
// services the proxy builds it with (`ProxyServices`). The chain builder makes one per API;
// forwarding, the answer writers and the GraphQL engine read it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/middleware/error_handler.hpp"
#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/middleware/response_chain.hpp"
#include "gatewaylib/proxy/batch.hpp"
#include "gatewaylib/proxy/director.hpp"

namespace orv::platform::graphql {
class ExecutionHandler;
}

namespace orv::gatewaylib::proxy {

// What an API serves with besides its chain: its spec and its director.
// Held by the API's chain; an exchange in flight shares it (shared_from_this) rather than
// copying it.
struct ApiRuntime : std::enable_shared_from_this<ApiRuntime> {
  std::shared_ptr<const apispec::APISpec> spec;
  std::shared_ptr<Director> director;  // null when the target does not parse or is internal
  // Each version's director by its key in the definition, when a version of a versioned API
  // has a target of its own (else empty); looked up by the version's name.
  std::map<std::string, std::shared_ptr<Director>> version_directors;
  // What those directors change while serving (round robin, discovered hosts), shared by them.
  std::shared_ptr<DirectorState> director_state;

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

}  // namespace orv::gatewaylib::proxy
