#pragma once
// The node's services a step reaches: the stores the node opens once at its start and hands
// to every load (and to the control API, so that both read and write through the same session
// manager and its local cache).
//
//   auto stores = MakeNodeStores(conf);          // over the process's shared Redis slots
//   LoadApps(definitions, previous, make_chain, templates, stores);
#include <memory>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"

namespace orv::gatewaylib::middleware {

struct NodeStores {
  // Key sessions ("apikey-", hashed with hash_keys); the chains' session write-back.
  std::shared_ptr<session::SessionManager> keys;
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
};

// The analytics queue of the API's node: its stores' when it has them, else the process's.
analytics::AnalyticsQueue& AnalyticsQueueOf(const ApiContext& api);

// The stores over the process's shared Redis slots.
std::shared_ptr<const NodeStores> MakeNodeStores(
    const config::Config& conf, std::shared_ptr<certs::CertificateManager> certificates = nullptr);

}  // namespace orv::gatewaylib::middleware
