/*
 * Keeps local keys in step with the master over RPC. One thread writes a keepalive key at
 * intervals, another asks for key changes, and the changes found are applied as tasks on a queue
 * so that polling is not held up by them. Applying a batch sorts the entries by their
 * colon-separated fields, revokes clients and tokens first, then deletes and refetches the
 * remaining keys, and ends with one notification. Callbacks in `actions_` may be unset and are
 * tested before use. Both threads and the queued batches use this object, so Stop has to finish
 * before it goes away.
 */
#include "gatewaylib/rpc/keyspace_sync.hpp"

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/rpc/records.hpp"
#include "lib/log/logger.hpp"

#include <map>
#include <set>

namespace orv::gatewaylib::rpc {
namespace {

orv::log::Entry SyncLog() { return orv::log::Get().WithField("prefix", "RPC"); }

// Empty fields are kept: "a::b" gives "a", "", "b", and an empty entry gives one empty field.
// There is thus always a fields[0], which the callers index without a check.
std::vector<std::string> SplitFields(const std::string& entry) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (true) {
    auto colon = entry.find(':', at);
    fields.push_back(entry.substr(at, colon - at));
    if (colon == std::string::npos) return fields;
    at = colon + 1;
  }
}

bool IsTokenAction(const std::string& action) {
  return action == "oAuthRevokeToken" || action == "oAuthRevokeAccessToken" ||
         action == "oAuthRevokeRefreshToken";
}

std::string Joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ',';
    out += e;
  }
  return out;
}

}  // namespace

// The first match wins, so the order of the tests matters: "k:resetQuota" is a quota reset,
// "t:api:oAuthRevokeToken" a token revocation, "k:hashed" a hashed key and "k" plain. The two
// revocations ask for more than two fields, which lets the processing read fields[1] and fields[2]
// without a further check.
KeySpaceChange ClassifyChange(const std::string& entry) {
  KeySpaceChange change{KeySpaceChange::Kind::kPlain, SplitFields(entry)};
  const auto& f = change.fields;
  if (f.size() >= 2 && f[1] == "resetQuota") {
    change.kind = KeySpaceChange::Kind::kResetQuota;
  } else if (f.size() > 2 && IsTokenAction(f.back())) {
    change.kind = KeySpaceChange::Kind::kRevokeToken;
  } else if (f.size() > 2 && f.back() == "revoke_all_tokens") {
    change.kind = KeySpaceChange::Kind::kRevokeClient;
  } else if (f.size() >= 2 && f[1] == "hashed") {
    change.kind = KeySpaceChange::Kind::kHashed;
  }
  return change;
}

RpcSync::RpcSync(RPCStorageHandler& store, KeySpaceActions actions, SyncOptions options)
    : store_(store), actions_(std::move(actions)), options_(std::move(options)) {}

RpcSync::~RpcSync() { Stop(); }

// The threads are joined before the queue is waited for, because the poller can still submit a
// batch until it ends. A remote call under way is waited out. Calling this again is harmless, but
// the stop request stays set, so loops started afterwards end at once. It must not run on either
// of the two threads, which would then join itself.
void RpcSync::Stop() {
  stop_.request_stop();
  pause_cv_.notify_all();
  if (keepalive_.joinable()) keepalive_.join();
  if (keyspace_.joinable()) keyspace_.join();
  tasks_.WaitIdle();
}

void RpcSync::WaitTasks() { tasks_.WaitIdle(); }

// The predicate is never true, so a wait ends only by its time running out or by a stop request.
// That is what keeps Stop from sitting through a long interval.
bool RpcSync::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(pause_mu_);
  return !pause_cv_.wait_for(lock, stop_.get_token(), d, [] { return false; });
}

void RpcSync::StartKeepalive() {
  // A second start is ignored while the first thread is still held.
  if (keepalive_.joinable()) return;
  orv::log::Get()
      .WithField("prefix", "RPC Conn Mgr")
      .Info("[RPC Conn Mgr] Starting keepalive watcher...");
  keepalive_ = std::jthread([this] {
    auto stop = stop_.get_token();
    while (!stop.stop_requested()) {
      auto written = store_.SetKey("0000", "0000", 10);
      if (!written) {
        orv::log::Get()
            .WithField("prefix", "RPC Conn Mgr")
            .WithError(written.error().message)
            .Warning("Can't connect to RPC layer");
        // A refused login was renewed or a call expired: go again at once (the call itself
        // took its time already).
        bool again = written.error().message.find("Cannot obtain response during timeout") !=
                     std::string::npos;
        // Skips the pause but not the stop test at the head of the loop.
        if (again) continue;
      }
      if (!Pause(options_.keepalive_every)) return;
    }
  });
}

void RpcSync::StartLoopCheck(const std::string& org_id) {
  if (options_.disable_keyspace_sync || keyspace_.joinable()) return;
  SyncLog().Info("[RPC] Starting keyspace poller");
  // `org_id` is captured by value, since the caller's string may be gone while the thread still
  // runs.
  keyspace_ = std::jthread([this, org_id] {
    while (!stop_.stop_requested()) {
      CheckForKeyspaceChanges(org_id);
      if (!Pause(options_.keyspace_every)) return;
    }
  });
}

// Asks once whether a reload is wanted. A timeout passes without a log line, while other errors
// are logged; after any error the calling thread is held for reload_error_pause, or until a stop.
// An answer that is not a bool counts as no reload.
void RpcSync::CheckForReload(const std::string& org_id) {
  SyncLog().Debug("[RPC STORE] Check Reload called...");
  auto answer = store_.Remote("CheckReload", Value(org_id), {{"orgId", org_id}});
  if (!answer) {
    const std::string& text = answer.error().message;
    if (RPCStorageHandler::IsAccessError(answer.error())) {
      SyncLog().Warning("[RPC STORE] CheckReload: Not logged in");
    } else if (text.find("Cannot obtain response during") == std::string::npos) {
      SyncLog().Warning("[RPC STORE] RPC Reload Checker encountered unexpected error: " + text);
    }
    Pause(options_.reload_error_pause);
    return;
  }
  if (const bool* reload = answer->AsBool(); reload && *reload) {
    SyncLog().Warning("[RPC STORE] Received Reload instruction!");
    if (actions_.notify) {
      // The task gets its own copy of the callback and so does not reach back into this object.
      auto notify = actions_.notify;
      if (!tasks_.Submit(std::chrono::milliseconds(0), [notify] { notify("GroupReload", ""); })) {
        SyncLog().Error("[RPC STORE] task queue full: GroupReload not sent");
      }
    }
  }
}

void RpcSync::CheckForKeyspaceChanges(const std::string& org_id) {
  SyncLog().Debug("Checking for keyspace changes...");
  Result<Value> answer;
  // With a group id the request is a record naming both organisation and group; without one it is
  // the bare organisation id.
  if (!options_.group_id.empty()) {
    answer = store_.Remote("GetGroupKeySpaceUpdate",
                           ToValue(apidef::GroupKeySpaceRequest{org_id, options_.group_id}),
                           {{"orgId", org_id}, {"GroupID", options_.group_id}});
  } else {
    answer = store_.Remote("GetKeySpaceUpdate", Value(org_id), {{"orgId", org_id}});
  }
  if (!answer) {
    SyncLog().Warning("Keyspace warning: " + answer.error().message);
    return;
  }
  // Nil and an empty list both mean that there is nothing to do, but only nil is logged.
  if (answer->IsNil()) {
    SyncLog().Info("Keys returned nil object, skipping check");
    return;
  }
  std::vector<std::string> entries;
  if (!FromValue(*answer, entries)) {
    SyncLog().WithField("answer", KindName(*answer)).Error("Keyspace answer is no list of texts");
    return;
  }
  if (entries.empty()) return;
  SyncLog().Info("Keyspace changes detected, updating local cache");
  // The entries move into the task, so a full queue loses this batch here. `mutable` lets the task
  // move them on instead of copying them.
  if (!tasks_.Submit(std::chrono::milliseconds(0), [this, entries = std::move(entries)]() mutable {
        ProcessKeySpaceChanges(std::move(entries));
      })) {
    SyncLog().Error("Keyspace task queue full: changes not applied");
  }
}

// The two caches use different keys: the session cache the bare name, the store's cache the name
// behind the store's key prefix.
void RpcSync::DropCached(const std::string& name) {
  if (actions_.drop_session_cache) actions_.drop_session_cache(name);
  store_.Cache().Delete(store_.KeyPrefix() + name);
}

// The local copy has been deleted before this runs, so a key that the master no longer returns
// stays deleted.
void RpcSync::FetchAgain(const std::string& key) {
  auto session = store_.GetRawKey(key);
  if (!session) {
    SyncLog().Error("Key not found in master - skipping");
    return;
  }
  if (actions_.add_key) actions_.add_key(key, *session);
}

// Works in passes because entries influence each other: a quota reset may come after the key it
// concerns, and revoking a client yields further keys. With "abc" and "abc:resetQuota" in one
// batch, `reset` holds "abc", so the plain "abc" is also deleted with its quota reset, whatever
// their order.
void RpcSync::ProcessKeySpaceChanges(std::vector<std::string> entries) {
  std::set<std::string> reset;                              // keys whose quota is reset
  std::map<std::string, std::vector<std::string>> tokens;   // token -> fields
  std::map<std::string, std::vector<std::string>> clients;  // client id -> fields
  // Full texts of the revocation entries, which the last pass must not treat as key names.
  std::set<std::string> not_plain;
  for (const auto& entry : entries) {
    auto change = ClassifyChange(entry);
    switch (change.kind) {
      case KeySpaceChange::Kind::kResetQuota:
        reset.insert(change.fields[0]);
        break;
      case KeySpaceChange::Kind::kRevokeToken:
        // Keyed by token, so of several entries for one token the last decides.
        tokens[change.fields[0]] = change.fields;
        not_plain.insert(entry);
        break;
      case KeySpaceChange::Kind::kRevokeClient:
        clients[change.fields[1]] = change.fields;
        not_plain.insert(entry);
        break;
      default:
        break;
    }
  }
  // Runs before the last pass so that the tokens revoked with a client, appended to `entries`, are
  // deleted there like plain keys and appear in the notification. The loop walks `clients`, so
  // growing `entries` invalidates nothing it uses.
  for (const auto& [client, fields] : clients) {
    if (!actions_.revoke_all_tokens) continue;
    auto revoked = actions_.revoke_all_tokens(fields[0], client, fields[2]);
    if (!revoked) continue;
    entries.insert(entries.end(), revoked->begin(), revoked->end());
  }
  for (const auto& [token, fields] : tokens) {
    const std::string& api_id = fields[1];
    const std::string& action = fields[2];
    // A token marked "#hashed" is deleted by the part before its first '#': "abc#hashed" gives
    // "abc".
    if (auto hash_end = token.find('#'); token.find("#hashed") != std::string::npos) {
      if (actions_.delete_hashed_key)
        actions_.delete_hashed_key(token.substr(0, hash_end), api_id, false);
    } else {
      // The hint stays empty for oAuthRevokeToken, which does not say which sort of token is
      // meant.
      std::string hint = action == "oAuthRevokeAccessToken"    ? "access_token"
                         : action == "oAuthRevokeRefreshToken" ? "refresh_token"
                                                               : "";
      // If the revocation fails or has no callback, the cached copies are left alone.
      if (!actions_.revoke_token || !actions_.revoke_token(api_id, token, hint)) continue;
    }
    DropCached(token);
  }
  // Deleting comes before fetching; the other way round, the session just fetched would be removed
  // again. For "abc:hashed" the name used is "abc".
  for (const auto& entry : entries) {
    if (not_plain.contains(entry)) continue;
    auto fields = SplitFields(entry);
    bool reset_quota = reset.contains(fields[0]);
    std::string name;
    if (fields.size() >= 2 && fields[1] == "hashed") {
      name = fields[0];
      SyncLog().Info("--> removing cached (hashed) key: " + config::ObfuscateKey(name));
      if (actions_.delete_hashed_key) actions_.delete_hashed_key(name, "", reset_quota);
    } else {
      name = entry;
      SyncLog().Info("--> removing cached key: " + config::ObfuscateKey(name));
      if (actions_.delete_key) actions_.delete_key(entry, "-1", reset_quota);
    }
    FetchAgain(fields[0]);
    DropCached(name);
  }
  // Sent once per batch, after the local changes, with the revocation entries and the tokens added
  // for revoked clients included.
  if (actions_.notify) actions_.notify("KeySpaceUpdateNotification", Joined(entries));
}

}  // namespace orv::gatewaylib::rpc
