/*
 * Builds the node's shared stores and decides which of them an API works with. MakeNodeStores
 * fills one record over the shared Redis slots, plus RPC session managers where handlers were
 * given. StoresFor then hands an API either that same record or a copy with its session stores
 * swapped. The analytics functions read whichever record the API's context carries, and cope with
 * a context that has none.
 */
#include "gatewaylib/middleware/node_stores.hpp"

#include "gatewaylib/analytics/completion.hpp"
#include "gatewaylib/session/org_session.hpp"
#include "gatewaylib/storage/redis_slots.hpp"

namespace orv::gatewaylib::middleware {

analytics::AnalyticsQueue& AnalyticsQueueOf(const ApiContext& api) {
  return api.stores && api.stores->analytics ? *api.stores->analytics
                                             : analytics::AnalyticsQueue::Global();
}

std::int64_t AnalyticsExpiry(const ApiContext& api, const apidef::APIDefinition& definition,
                             const config::Config& conf) {
  // The organisation's value wins even when it is longer. With 3600 on the API and 600 for the
  // organisation the result is 600; an organisation value of 0 or below leaves 3600.
  std::int64_t expiry = definition.ExpireAnalyticsAfter;
  if (conf.EnforceOrgDataAge && api.stores && api.stores->org_keys) {
    std::int64_t org = session::OrgSessionExpiry(*api.stores->org_keys, definition.OrgID);
    if (org > 0) expiry = org;
  }
  return expiry;
}

void QueueAnalyticsRecord(const ApiContext& api, const apidef::APIDefinition& definition,
                          const config::Config& conf, analytics::AnalyticsRecord record) {
  // Worked out before the branch because both need it: the finisher takes it as an argument, and
  // without a finisher it is the only thing set on the record.
  std::int64_t expiry = AnalyticsExpiry(api, definition, conf);
  if (api.stores && api.stores->record_finisher) {
    api.stores->record_finisher->Finish(record, conf, expiry);
  } else {
    analytics::SetExpiry(record, expiry);
  }
  AnalyticsQueueOf(api).Put(std::move(record));
}

namespace {

// KeysFor and StoresFor share this test, so they agree on which APIs use the link. An API that
// names "rpc" on a node without RPC keys stays on the node's own stores.
bool KeysOverRpc(const apidef::APIDefinition& definition, const NodeStores& stores) {
  return stores.rpc_keys && definition.AuthProvider.StorageEngine == "rpc";
}

}  // namespace

std::shared_ptr<storage::Handler> GlobalStorageHandler(const NodeStores& stores,
                                                       const std::string& prefix, bool hash_keys) {
  if (stores.rpc_store) return stores.rpc_store(prefix, hash_keys);
  return std::make_shared<storage::RedisCluster>(storage::RedisSlots::Shared(), prefix,
                                                 hash_keys);
}

std::shared_ptr<session::SessionManager> KeysFor(const apidef::APIDefinition& definition,
                                                 const NodeStores& stores) {
  return KeysOverRpc(definition, stores) ? stores.rpc_keys : stores.keys;
}

std::shared_ptr<const NodeStores> StoresFor(const apidef::APIDefinition& definition,
                                            std::shared_ptr<const NodeStores> stores) {
  if (!stores || !KeysOverRpc(definition, *stores)) return stores;
  // The copy is shallow: the other stores stay shared with the node, while the original record,
  // which other APIs may hold, keeps its Redis session stores.
  auto over_rpc = std::make_shared<NodeStores>(*stores);
  over_rpc->keys = stores->rpc_keys;
  over_rpc->org_keys = stores->rpc_org_keys;
  return over_rpc;
}

std::shared_ptr<const NodeStores> MakeNodeStores(
    const config::Config& conf, std::shared_ptr<certs::CertificateManager> certificates,
    const RpcKeyStores& rpc) {
  const auto& shared = storage::RedisSlots::Shared();
  auto stores = std::make_shared<NodeStores>();
  stores->keys = session::SessionManager::ForConfig(
      std::make_shared<storage::RedisCluster>(shared, "apikey-", conf.HashKeys), conf);
  stores->org_keys = std::make_shared<session::SessionManager>(
      std::make_shared<storage::RedisCluster>(shared, std::string(session::kOrgKeyPrefix), false));
  stores->raw = std::make_shared<storage::RedisCluster>(shared, "", false);
  // Wraps the same handler as raw, so both work on the same unprefixed, unhashed names.
  stores->quotas = std::make_shared<session::SessionManager>(stores->raw);
  stores->cache = std::make_shared<storage::RedisCluster>(shared, "cache-", false, true);
  stores->health = std::make_shared<storage::RedisCluster>(shared, "apihealth.", false);
  stores->certificates = std::move(certificates);
  stores->record_finisher = analytics::RecordFinisher::ForConfig(conf);
  if (rpc.keys) stores->rpc_keys = session::SessionManager::ForConfig(rpc.keys, conf);
  if (rpc.org_keys) stores->rpc_org_keys = std::make_shared<session::SessionManager>(rpc.org_keys);
  stores->rpc_store = rpc.make;
  return stores;
}

}  // namespace orv::gatewaylib::middleware
