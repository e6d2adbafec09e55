#include "gatewaylib/node/rpc_worker.hpp"

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/controlapi/keys.hpp"
#include "gatewaylib/controlapi/oauth_clients.hpp"
#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"
#include "gatewaylib/oauth/revocation.hpp"
#include "gatewaylib/rpc/records.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "gatewaylib/storage/redis_slots.hpp"
#include "gatewaylib/systemapi/instrumentation.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::node {
namespace {

// Between two reload polls. The service holds a poll open until it has something to say (or
// the call's limit passes), so this only spaces polls that come back at once.
constexpr std::chrono::seconds kReloadPollSpacing{1};

// A store over the link with the worker's settings and a prefix, hashing and sorted-set store of
// its own.
std::shared_ptr<rpc::RPCStorageHandler> MakeStoreWith(rpc::RPCStorageSettings settings,
                                                      std::string prefix, bool hash_keys,
                                                      storage::Handler* sorted_sets) {
  settings.key_prefix = std::move(prefix);
  settings.hash_keys = hash_keys;
  settings.sorted_sets = sorted_sets;
  return std::make_shared<rpc::RPCStorageHandler>(std::move(settings));
}

}  // namespace

std::unique_ptr<RpcWorker> RpcWorker::Make(const config::Config& conf,
                                           std::function<void()> queue_reload,
                                           rpc::RpcLink& link) {
  if (!conf.SlaveOptions.UseRPC) return nullptr;
  std::unique_ptr<RpcWorker> worker(new RpcWorker());
  worker->conf_ = conf;
  worker->link_ = &link;
  worker->queue_reload_ = std::move(queue_reload);
  rpc::LinkHooks hooks;
  hooks.group_login = [](const std::string& key, const std::string& group) {
    return rpc::ToValue(apidef::GroupLoginRequest{key, group});
  };
  hooks.emergency_mode = worker->queue_reload_;
  hooks.emergency_mode_loaded = worker->queue_reload_;
  // Failed calls and dials go to the gateway's instrumentation stream, when it has a sink.
  hooks.error_event = [](const std::string& job, const std::string& event,
                         const std::string& error,
                         const std::map<std::string, std::string>& details) {
    instrument::Stream& stream = systemapi::Instrumentation();
    if (!stream.HasSinks()) return;
    std::vector<instrument::KeyValue> pairs(details.begin(), details.end());
    stream.NewJob(job).EventErr(event, error, pairs);
  };
  const auto& shared = storage::RedisSlots::Shared();
  worker->store_settings_ = {.link = &link,
                             .enable_rpc_cache = conf.SlaveOptions.EnableRPCCache,
                             .cache = &rpc::ResultCache::Global(),
                             .link_options = {.slave = conf.SlaveOptions},
                             .link_hooks = hooks};
  auto backups = std::make_shared<const rpc::RpcBackups>(
      std::make_shared<storage::RedisCluster>(shared, std::string(rpc::kBackupKeyPrefix), false),
      conf.Secret, conf.DBAppConfOptions.Tags);
  auto definitions_store = worker->MakeStore("", false, nullptr);
  worker->definitions_ = {.link = &link, .store = definitions_store, .backups = backups};
  worker->policies_ = {.link = &link, .store = definitions_store, .backups = backups};
  // Sorted sets stay in the node's own Redis, with the key sessions' prefix.
  worker->local_keys_ = std::make_shared<storage::RedisCluster>(shared, "apikey-", conf.HashKeys);
  worker->keys_ = worker->MakeStore("apikey-", conf.HashKeys, worker->local_keys_.get());
  worker->org_keys_ = worker->MakeStore("orgkey.", false, nullptr);
  return worker;
}

std::shared_ptr<rpc::RPCStorageHandler> RpcWorker::MakeStore(std::string prefix, bool hash_keys,
                                                             storage::Handler* sorted_sets) const {
  return MakeStoreWith(store_settings_, std::move(prefix), hash_keys, sorted_sets);
}

middleware::RpcKeyStores RpcWorker::key_stores() const {
  // Stores of other prefixes (an OAuth API's) carry no sorted sets: those stay in the node's
  // Redis, with their callers. The maker holds its own copy of the settings, not the worker.
  return {keys_, org_keys_, [settings = store_settings_](const std::string& prefix, bool hash_keys) {
            return std::shared_ptr<storage::Handler>(
                MakeStoreWith(settings, prefix, hash_keys, nullptr));
          }};
}

rpc::KeySpaceActions RpcWorker::Actions() {
  auto services = services_;
  rpc::KeySpaceActions actions;
  actions.delete_key = [services](const std::string& key, const std::string& api_id, bool reset) {
    (void)controlapi::HandleDeleteKey(*services, key, api_id, reset);
  };
  actions.delete_hashed_key = [services](const std::string& hash, const std::string& api_id,
                                         bool reset) {
    (void)controlapi::HandleDeleteHashedKey(*services, hash, api_id, reset);
  };
  actions.revoke_token = [services](const std::string& api_id, const std::string& token,
                                    const std::string& hint) {
    auto api = services->ApiSpec(api_id);
    auto storage = api ? controlapi::OAuthStorageFor(*services, *api) : nullptr;
    if (!storage) return false;
    oauth::RevokeToken(*storage, token, hint);
    return true;
  };
  actions.revoke_all_tokens = [services](const std::string& api_id, const std::string& client_id,
                                         const std::string& secret)
      -> std::optional<std::vector<std::string>> {
    auto api = services->ApiSpec(api_id);
    auto storage = api ? controlapi::OAuthStorageFor(*services, *api) : nullptr;
    if (!storage) return std::nullopt;
    return oauth::RevokeAllTokens(*storage, client_id, secret).tokens;
  };
  actions.add_key = [services](const std::string& key, const std::string& session) {
    controlapi::HandleAddKey(*services, key, storage::HashKey(key), session, "-1");
  };
  actions.drop_session_cache = [](const std::string& name) { session::SessionCache().Delete(name); };
  actions.notify = [reload = queue_reload_](const std::string& command,
                                            const std::string& payload) {
    if (auto notifier = notify::MainNotifier()) {
      notifier->Notify(notify::Notification{.Command = command, .Payload = payload});
    }
    // This node does not hear its own notices on the cluster channel: it reloads itself.
    if (command == notify::kGroupReload && reload) reload();
  };
  return actions;
}

void RpcWorker::StartLoops(controlapi::NodeServices services) {
  if (sync_) return;
  services_ = std::make_shared<controlapi::NodeServices>(std::move(services));
  sync_ = std::make_unique<rpc::RpcSync>(
      *keys_, Actions(),
      rpc::SyncOptions{.group_id = conf_.SlaveOptions.GroupID,
                       .disable_keyspace_sync = conf_.SlaveOptions.DisableKeySpaceSync});
  sync_->StartKeepalive();
  sync_->StartLoopCheck(conf_.SlaveOptions.RPCKey);
  reload_poll_ = std::jthread([this](std::stop_token stop) { PollReloads(stop); });
}

void RpcWorker::PollReloads(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any spacing;
  while (!stop.stop_requested()) {
    sync_->CheckForReload(conf_.SlaveOptions.RPCKey);
    std::unique_lock lock(mu);
    spacing.wait_for(lock, stop, kReloadPollSpacing, [] { return false; });
  }
}

void RpcWorker::Stop() {
  // The link ends first: the loops' calls in flight fail at once instead of each waiting out
  // its time limit (a peer that accepts and never answers held a stop for minutes).
  if (reload_poll_.joinable()) reload_poll_.request_stop();
  if (link_) link_->Stop();
  if (reload_poll_.joinable()) reload_poll_.join();
  if (sync_) sync_->Stop();
}

}  // namespace orv::gatewaylib::node
