#pragma once
// What keeps a worker node in step with the management service: a keep-alive that writes a
// marker key every 10 s, the reload poll ("CheckReload": true sends the "GroupReload" notice),
// and the key-space poll, whose list of changed keys is applied through the node's own
// handlers (delete and fetch keys again, reset quotas, revoke OAuth tokens) and announced to
// the other nodes ("KeySpaceUpdateNotification"). The node's handlers reach this layer as
// hooks.
//
//   RpcSync sync(keys_store, actions, {.group_id = conf.SlaveOptions.GroupID});
//   sync.StartKeepalive();
//   sync.StartLoopCheck(org_id);
//   sync.CheckForReload(org_id);   // the node repeats it
//   sync.Stop();
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gatewaylib/rpc/storage_handler.hpp"
#include "lib/executor/delayed_executor.hpp"

namespace orv::gatewaylib::rpc {

struct KeySpaceActions {
  // A key deleted for one API, or for all with the API id "-1" (its quota reset then).
  std::function<void(const std::string& key, const std::string& api_id, bool reset_quota)>
      delete_key;
  // A hashed key deleted for one API, or for all with the empty API id.
  std::function<void(const std::string& hash, const std::string& api_id, bool reset_quota)>
      delete_hashed_key;
  // One token revoked in the API's OAuth storage (hint "access_token", "refresh_token" or
  // empty); false when the API has no OAuth storage.
  std::function<bool(const std::string& api_id, const std::string& token, const std::string& hint)>
      revoke_token;
  // Every token of a client revoked; the tokens revoked, or nothing without OAuth storage.
  std::function<std::optional<std::vector<std::string>>(
      const std::string& api_id, const std::string& client_id, const std::string& secret)>
      revoke_all_tokens;
  // A session fetched from the service stored locally (stamped, under the key's hash when the
  // node hashes keys).
  std::function<void(const std::string& key, const std::string& session)> add_key;
  // The name dropped from the node's session cache.
  std::function<void(const std::string& name)> drop_session_cache;
  // A signed cluster notification: command and payload.
  std::function<void(const std::string& command, const std::string& payload)> notify;
};

struct SyncOptions {
  std::string group_id;                // "slave_options"."group_id"
  bool disable_keyspace_sync = false;  // "slave_options"."disable_keyspace_sync"
  std::chrono::milliseconds keepalive_every{10000};
  std::chrono::milliseconds keyspace_every{10000};
  std::chrono::milliseconds reload_error_pause{1000};
};

// One entry of a key-space update, classified.
struct KeySpaceChange {
  enum class Kind { kPlain, kHashed, kResetQuota, kRevokeToken, kRevokeClient };
  Kind kind = Kind::kPlain;
  std::vector<std::string> fields;  // the entry split at every ":"
};
KeySpaceChange ClassifyChange(const std::string& entry);

class RpcSync {
 public:
  RpcSync(RPCStorageHandler& store, KeySpaceActions actions, SyncOptions options);
  ~RpcSync();
  RpcSync(const RpcSync&) = delete;
  RpcSync& operator=(const RpcSync&) = delete;

  void StartKeepalive();
  // Not started with disable_keyspace_sync.
  void StartLoopCheck(const std::string& org_id);
  // Ends the loops (a round under way finishes) and the tasks they started.
  void Stop();

  // One reload poll; after an error it pauses before returning.
  void CheckForReload(const std::string& org_id);
  // One key-space poll; a non-empty list is processed on a task of its own.
  void CheckForKeyspaceChanges(const std::string& org_id);
  // Applies one update and announces it.
  void ProcessKeySpaceChanges(std::vector<std::string> entries);
  // Waits until every task started so far has ended.
  void WaitTasks();

 private:
  // Waits `d` unless Stop comes first; false when it did.
  bool Pause(std::chrono::milliseconds d);
  void FetchAgain(const std::string& key);
  void DropCached(const std::string& name);

  RPCStorageHandler& store_;
  KeySpaceActions actions_;
  SyncOptions options_;
  lib::DelayedExecutor tasks_{2, 1000};
  std::stop_source stop_;
  std::mutex pause_mu_;
  std::condition_variable_any pause_cv_;
  std::jthread keepalive_;
  std::jthread keyspace_;
};

}  // namespace orv::gatewaylib::rpc
