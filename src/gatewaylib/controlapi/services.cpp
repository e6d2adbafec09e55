#include "gatewaylib/controlapi/services.hpp"

namespace orv::gatewaylib::controlapi {

std::shared_ptr<const apidef::APIDefinition> NodeServices::ApiSpec(
    const std::string& api_id) const {
  if (!apis) return nullptr;
  auto world = apis();
  if (!world) return nullptr;
  const auto* found = world->Find(api_id);
  return found ? found->definition : nullptr;
}

NodeServices MakeStores(const config::Config& conf) {
  const auto& shared = storage::RedisConnection::Shared();
  NodeServices services;
  services.keys = session::SessionManager::ForConfig(
      std::make_shared<storage::RedisCluster>(shared, "apikey-", conf.HashKeys), conf);
  services.org_keys = std::make_shared<session::SessionManager>(
      std::make_shared<storage::RedisCluster>(shared, std::string(session::kOrgKeyPrefix), false));
  services.raw = std::make_shared<storage::RedisCluster>(shared, "", false);
  services.quotas = std::make_shared<session::SessionManager>(services.raw);
  services.cache = std::make_shared<storage::RedisCluster>(shared, "cache-", false, true);
  services.health = std::make_shared<storage::RedisCluster>(shared, "apihealth.", false);
  return services;
}

}  // namespace orv::gatewaylib::controlapi
