#include "gatewaylib/middleware/node_stores.hpp"

#include "gatewaylib/storage/redis_connection.hpp"

namespace orv::gatewaylib::middleware {

analytics::AnalyticsQueue& AnalyticsQueueOf(const ApiContext& api) {
  return api.stores && api.stores->analytics ? *api.stores->analytics
                                             : analytics::AnalyticsQueue::Global();
}

std::shared_ptr<const NodeStores> MakeNodeStores(
    const config::Config& conf, std::shared_ptr<certs::CertificateManager> certificates) {
  const auto& shared = storage::RedisConnection::Shared();
  auto stores = std::make_shared<NodeStores>();
  stores->keys = session::SessionManager::ForConfig(
      std::make_shared<storage::RedisCluster>(shared, "apikey-", conf.HashKeys), conf);
  stores->org_keys = std::make_shared<session::SessionManager>(
      std::make_shared<storage::RedisCluster>(shared, std::string(session::kOrgKeyPrefix), false));
  stores->raw = std::make_shared<storage::RedisCluster>(shared, "", false);
  stores->quotas = std::make_shared<session::SessionManager>(stores->raw);
  stores->cache = std::make_shared<storage::RedisCluster>(shared, "cache-", false, true);
  stores->health = std::make_shared<storage::RedisCluster>(shared, "apihealth.", false);
  stores->certificates = std::move(certificates);
  return stores;
}

}  // namespace orv::gatewaylib::middleware
