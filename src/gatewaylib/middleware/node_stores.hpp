#pragma once
// The node's services a step reaches: the stores the node opens once at its start and hands
// to every load (and to the control API, so that both read and write through the same session
// manager and its local cache).
//
//   auto stores = MakeNodeStores(conf);          // over the process's shared Redis slots
//   LoadApps(definitions, previous, make_chain, templates, stores);
#include <functional>
#include <memory>
#include <string>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/analytics/record_finisher.hpp"
#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"

namespace orv::gatewaylib::middleware {

// Makes a store over a worker node's RPC link: its key prefix, and whether it hashes keys.
using RpcStoreFactory =
    std::function<std::shared_ptr<storage::Handler>(const std::string& prefix, bool hash_keys)>;

struct NodeStores {
  // Key sessions ("apikey-", hashed with hash_keys); the chains' session write-back.
  std::shared_ptr<session::SessionManager> keys;
  // On a worker node (slave_options.use_rpc): key and organisation sessions over the RPC link,
  // which APIs whose auth provider names the storage engine "rpc" use in place of `keys` and
  // `org_keys` (StoresFor). Null elsewhere.
  std::shared_ptr<session::SessionManager> rpc_keys;
  std::shared_ptr<session::SessionManager> rpc_org_keys;
  // On a worker node: stores of other prefixes over the RPC link (GlobalStorageHandler). Null
  // elsewhere.
  RpcStoreFactory rpc_store;
  // Organisation sessions ("orgkey.").
  std::shared_ptr<session::SessionManager> org_keys;
  // The store of raw names (quota and rate counters), and the session manager over it whose
  // organisation quota counters a quota reset removes.
  std::shared_ptr<storage::RedisCluster> raw;
  std::shared_ptr<session::SessionManager> quotas;
  // The response cache store ("cache-", the cache connection).
  std::shared_ptr<storage::RedisCluster> cache;
  // The APIs' health windows ("apihealth."): every API's health checker writes here.
  std::shared_ptr<storage::RedisCluster> health;
  // The node's certificates (public keys that verify signed requests); null: none.
  std::shared_ptr<certs::CertificateManager> certificates;
  // Where the steps and the handlers queue their analytics records.
  analytics::AnalyticsQueue* analytics = &analytics::AnalyticsQueue::Global();
  // What the handlers add to their records (geo data, expiry, normalised path); null: expiry
  // alone.
  std::shared_ptr<const analytics::RecordFinisher> record_finisher;
};

// The analytics queue of the API's node: its stores' when it has them, else the process's.
analytics::AnalyticsQueue& AnalyticsQueueOf(const ApiContext& api);

// The lifetime in seconds of the API's analytics records: its expire_analytics_after, replaced
// by the organisation's data lifetime when `conf` enforces it and that is above 0.
std::int64_t AnalyticsExpiry(const ApiContext& api, const apidef::APIDefinition& definition,
                             const config::Config& conf);

// Finishes a handler's record (the node's RecordFinisher, with the API's expiry) and puts it on
// the API's analytics queue; a full queue drops it.
void QueueAnalyticsRecord(const ApiContext& api, const apidef::APIDefinition& definition,
                          const config::Config& conf, analytics::AnalyticsRecord record);

// The key stores of a worker node over its RPC link ("apikey-" hashed with hash_keys, and
// "orgkey."), for MakeNodeStores.
struct RpcKeyStores {
  std::shared_ptr<storage::Handler> keys;
  std::shared_ptr<storage::Handler> org_keys;
  RpcStoreFactory make;
};

// The stores over the process's shared Redis slots (and the RPC key stores when given).
std::shared_ptr<const NodeStores> MakeNodeStores(
    const config::Config& conf, std::shared_ptr<certs::CertificateManager> certificates = nullptr,
    const RpcKeyStores& rpc = {});

// A store of the node's under `prefix`: over the RPC link on a worker node, else over the
// node's Redis.
std::shared_ptr<storage::Handler> GlobalStorageHandler(const NodeStores& stores,
                                                       const std::string& prefix, bool hash_keys);

// The key sessions of an API: the RPC key store when its storage engine is "rpc" and the node
// has one, else the node's key store.
std::shared_ptr<session::SessionManager> KeysFor(const apidef::APIDefinition& definition,
                                                 const NodeStores& stores);

// The stores an API uses: with the storage engine "rpc" and RPC key stores at hand, those in
// place of the Redis key and organisation stores; otherwise `stores` itself.
std::shared_ptr<const NodeStores> StoresFor(const apidef::APIDefinition& definition,
                                            std::shared_ptr<const NodeStores> stores);

}  // namespace orv::gatewaylib::middleware
