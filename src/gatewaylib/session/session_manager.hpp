#pragma once
// Reading, writing and removing key sessions in a store. Every write or delete drops the key
// from the node's local session cache and tells the other nodes to do the same (a signed
// "KeySpaceUpdateNotification" carrying the key hash).
//
//   SessionManager keys(store);                 // "apikey-" store over Redis
//   keys.UpdateSession(key, session, 0, false); // written now, or queued (async writes)
//   auto found = keys.SessionDetail(org, key, false);
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gatewaylib/certs/expiring_cache.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/session/session_cache.hpp"
#include "gatewaylib/storage/handler.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::session {

// The node's local cache of sessions by key hash.
LocalSessionCache& SessionCache();

// The store key of an organisation's session: organisation sessions live in a store of their
// own whose prefix is this.
inline constexpr std::string_view kOrgKeyPrefix = "orgkey.";

// A token for the key id of the organisation (the organisation cut off the front of an id that
// begins with it), made with hash_key_function.
std::string GenerateToken(const std::string& org_id, const std::string& key_id);
// 32 hexadecimal digits of a random UUID in standard base64 (44 characters).
std::string GenerateHMACSecret();

// Whether the session's expiry (Unix seconds; 0 or less: never) has passed.
bool KeyExpired(const user::SessionState& session);

// Background writers of queued session updates. Each update carries its own store and a copy
// of the session taken when it was queued, so a request that goes on changing its session
// never races the writer, and an update always goes to the store it was meant for.
class SessionUpdater {
 public:
  // Idle: no writers and no queue until Start.
  SessionUpdater() = default;
  // Started at once.
  SessionUpdater(int pool_size, int buffer_size) { Start(pool_size, buffer_size); }
  ~SessionUpdater();
  // Starts the writers: pool_size below 1 means 50 writers, buffer_size below 1 a queue of
  // 1000. Only the first call starts them; later ones change nothing.
  void Start(int pool_size, int buffer_size);
  bool started() const;
  // Waits while the queue is full (on an updater not started yet, until it is).
  void Queue(std::shared_ptr<storage::Handler> store, std::string key, user::SessionState session,
             std::int64_t ttl, bool hashed);
  // Waits until every queued update has been written (tests, orderly shutdown).
  void Drain();
  int pool_size() const;
  std::size_t buffer_size() const;

 private:
  struct Update {
    std::shared_ptr<storage::Handler> store;
    std::string key;
    user::SessionState session;
    std::int64_t ttl = 0;
    bool hashed = false;
  };
  void Work();

  std::size_t buffer_size_ = 0;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Update> queue_;
  std::size_t writing_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The process's one updater, made idle by the package's initialisation (or on first use).
std::shared_ptr<SessionUpdater> ProcessSessionUpdater();
// The process's updater, started on first use with session_update_pool_size and
// session_update_buffer_size of the configuration then in force.
std::shared_ptr<SessionUpdater> DefaultSessionUpdater();

class SessionManager {
 public:
  // `updater` null: synchronous writes.
  SessionManager(std::shared_ptr<storage::Handler> store,
                 std::shared_ptr<SessionUpdater> updater = nullptr);
  // Asynchronous writes through the default updater when optimisations_use_async_session_write
  // is on, synchronous ones otherwise.
  static std::shared_ptr<SessionManager> ForConfig(std::shared_ptr<storage::Handler> store,
                                                   const config::Config& conf);

  // Writes (or queues) the session under the key, or under prefix + key when `hashed` (the
  // key is already a hash). The cache entry is dropped and the notification sent whatever
  // the outcome.
  Status UpdateSession(const std::string& key, const user::SessionState& session, std::int64_t ttl,
                       bool hashed);
  // Deletes the key and the organisation's token for it (both tried); true when either went.
  bool RemoveSession(const std::string& org_id, const std::string& key, bool hashed);
  // A key not named by the organisation is read in its prefixed form first (GenerateToken),
  // then as given; `found_under`, when given, gets the form the session was read under.
  std::optional<user::SessionState> SessionDetail(const std::string& org_id, const std::string& key,
                                                  bool hashed, std::string* found_under = nullptr);
  // The session stored under the key, for authentication.
  std::optional<user::SessionState> KeyAuthorised(const std::string& key);
  std::vector<std::string> Sessions(const std::string& filter) { return store_->GetKeys(filter); }
  // Deletes the key's rate-limit block and quota counters ("rate-limit-<hash>.BLOCKED",
  // "quota-<hash>", "quota-<scope>-<hash>" per access right) in the background.
  void ResetQuota(const std::string& key, const user::SessionState& session, bool hashed);
  // Waits until every quota reset started so far has ended (orderly shutdown, tests): a reset
  // still running while the process exits would use stores already destroyed.
  static void WaitForQuotaResets();
  const std::shared_ptr<storage::Handler>& Store() const { return store_; }

 private:
  void ClearCacheForKey(const std::string& key, bool hashed);

  std::shared_ptr<storage::Handler> store_;
  std::shared_ptr<SessionUpdater> updater_;
};

}  // namespace orv::gatewaylib::session
