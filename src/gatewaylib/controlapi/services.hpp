#pragma once
// What the control API's handlers reach of their node: the APIs in force, the key stores, the
// certificate manager and the reload queue. The node's start-up fills it once.
#include <functional>
#include <memory>
#include <string>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"

namespace orv::gatewaylib::controlapi {

// The node's stores (the key stores, the default quota store whose organisation quota counters a
// quota reset removes, the raw, cache and health stores), and what the handlers need besides.
struct NodeServices : middleware::NodeStores {
  // The APIs in force. A handler that holds the world it got reads one registry throughout,
  // as under the registry's read lock.
  std::function<std::shared_ptr<const loader::World>()> apis;
  std::shared_ptr<certs::CertificateManager> certs;
  // Builds an API's chain as a load does (for the trace endpoint's private chains), with the
  // error templates of the node's loads.
  loader::ChainFactory make_chain;
  std::shared_ptr<const middleware::ErrorTemplates> templates;
  // Queues a reload and returns at once.
  std::function<void()> queue_reload;
  // Queues a reload and returns once it has been done.
  std::function<void()> reload_and_wait;

  // The loaded API of that id, or null.
  std::shared_ptr<const apidef::APIDefinition> ApiSpec(const std::string& api_id) const;
};

// The services over the node's stores.
NodeServices MakeStores(const middleware::NodeStores& stores);
// The same over new stores on the process's shared Redis slots.
NodeServices MakeStores(const config::Config& conf);

}  // namespace orv::gatewaylib::controlapi
