/*
 * Finds loaded APIs by id and wraps a node's stores as handler services; MakeStores fills in the
 * stores alone and leaves the other members empty for its caller.
 */
#include "gatewaylib/controlapi/services.hpp"

namespace orv::gatewaylib::controlapi {

std::shared_ptr<const apidef::APIDefinition> NodeServices::ApiSpec(
    const std::string& api_id) const {
  // Services straight from MakeStores have no apis function.
  if (!apis) return nullptr;
  auto world = apis();
  if (!world) return nullptr;
  const auto* found = world->Find(api_id);
  return found ? found->definition : nullptr;
}

NodeServices MakeStores(const middleware::NodeStores& stores) {
  NodeServices services;
  static_cast<middleware::NodeStores&>(services) = stores;
  return services;
}

NodeServices MakeStores(const config::Config& conf) {
  return MakeStores(*middleware::MakeNodeStores(conf));
}

}  // namespace orv::gatewaylib::controlapi
