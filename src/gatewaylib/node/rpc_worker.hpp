#pragma once
// A worker node's side of the RPC link to the management service: the stores over the link
// (definitions, policies, key and organisation sessions), the encrypted backups in the node's
// Redis, and, once the node has loaded, the loops that keep it in step (keep-alive, key-space
// poll, reload poll) on threads of their own.
//
//   auto worker = RpcWorker::Make(conf, [&reloader] { reloader.Queue(); });   // null without use_rpc
//   SyncAPISpecs(conf, dashboard, &worker->definitions());
//   worker->StartLoops(services);
//   worker->Stop();
#include <functional>
#include <memory>
#include <thread>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/controlapi/services.hpp"
#include "gatewaylib/loader/rpc_source.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/rpc/keyspace_sync.hpp"
#include "gatewaylib/session/rpc_policies.hpp"

namespace orv::gatewaylib::node {

class RpcWorker {
 public:
  // Null unless slave_options.use_rpc. Nothing is dialled before the first load asks. A login
  // that succeeds again after an emergency, and a cold start that found the service away,
  // call `queue_reload`, as does a "GroupReload" instruction of the reload poll.
  static std::unique_ptr<RpcWorker> Make(const config::Config& conf,
                                         std::function<void()> queue_reload,
                                         rpc::RpcLink& link = rpc::RpcLink::Global());
  ~RpcWorker() { Stop(); }

  const loader::RpcDefinitionSource& definitions() const { return definitions_; }
  const session::RpcPolicySource& policies() const { return policies_; }
  // The key stores, and a maker of stores of other prefixes over the link.
  middleware::RpcKeyStores key_stores() const;

  // The keep-alive, the key-space poll (applied through the node's own key and OAuth handlers
  // of `services`) and the reload poll.
  void StartLoops(controlapi::NodeServices services);
  // Ends the loops (a poll under way finishes) and the link.
  void Stop();

 private:
  RpcWorker() = default;
  std::shared_ptr<rpc::RPCStorageHandler> MakeStore(std::string prefix, bool hash_keys,
                                                    storage::Handler* sorted_sets) const;
  rpc::KeySpaceActions Actions();
  void PollReloads(std::stop_token stop);

  config::Config conf_;
  rpc::RpcLink* link_ = nullptr;
  std::function<void()> queue_reload_;
  rpc::RPCStorageSettings store_settings_;  // every store's but its prefix, hashing, sorted sets
  loader::RpcDefinitionSource definitions_;
  session::RpcPolicySource policies_;
  std::shared_ptr<storage::Handler> local_keys_;
  std::shared_ptr<rpc::RPCStorageHandler> keys_;
  std::shared_ptr<rpc::RPCStorageHandler> org_keys_;
  std::shared_ptr<controlapi::NodeServices> services_;
  std::unique_ptr<rpc::RpcSync> sync_;
  std::jthread reload_poll_;
};

}  // namespace orv::gatewaylib::node
