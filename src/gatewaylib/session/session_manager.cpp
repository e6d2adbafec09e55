/*
 * Reads, writes and removes key sessions in the store and keeps the local session cache in step
 * with them. SessionManager writes either directly or through a SessionUpdater, whose threads take
 * updates from a bounded queue; updates and removals then drop the cached entry and notify other
 * listeners. A key comes in one of two forms: plain, to be hashed for the cache, or already
 * hashed, in which case it is used as it is with the store's prefix. The updater, the session
 * cache and the quota reset threads are shared by the whole process.
 */
#include "gatewaylib/session/session_manager.hpp"

#include <algorithm>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/session/session_reads.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/base64/base64.hpp"
#include "lib/executor/delayed_executor.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_direct.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::gatewaylib::session {
namespace {

log::Entry AuthLog(const std::string& key) {
  return log::Get()
      .WithField("prefix", "auth-mgr")
      .WithField("inbound-key", config::ObfuscateKey(key));
}

std::optional<user::SessionState> Decode(const std::string& json, std::string_view failure) {
  user::SessionState session;
  // The plain shape every writer of sessions gives them is read without a tree first.
  if (auto decoded = record::FromJsonDirectFirst(json, session); !decoded) {
    log::Get().Base().Error(std::string(failure) + decoded.error().message);
    return std::nullopt;
  }
  return session;
}

// The quota resets running in the background. Never destroyed: a reset may still end while
// the process exits.
lib::DelayedExecutor& QuotaResets() {
  static auto* resets = new lib::DelayedExecutor(2, 10000);
  return *resets;
}

}  // namespace

// The cache and the notifications go by hash, so a plain key is hashed here and one that is
// already a hash must not be hashed twice.
std::string KeyHashOf(const std::string& key, bool hashed) {
  return hashed ? key : storage::HashKey(key);
}

notify::Notification KeySpaceNotification(const std::string& key, bool hashed) {
  return notify::Notification{.Command = std::string(notify::kKeySpaceUpdateNotification),
                              .Payload = KeyHashOf(key, hashed)};
}

// The order is the order of preference: FirstFound picks the first form with a value, so the
// generated token wins over the key as given.
std::vector<std::string> KeyForms(const std::string& org_id, const std::string& key) {
  return {GenerateToken(org_id, key), key};
}

// Expects values in the same order as forms, since the position of the hit names the form. With
// forms {token, key} and values {"", "{...}"} the hit is at index 1 and found_under becomes the
// key. If all are empty the result is an empty string, not an error, and found_under is left
// alone.
Result<std::string> FirstFound(const std::vector<std::string>& forms,
                               const Result<std::vector<std::string>>& values,
                               std::string* found_under) {
  if (!values) return std::unexpected(values.error());
  auto first =
      std::find_if(values->begin(), values->end(), [](const std::string& v) { return !v.empty(); });
  if (first == values->end()) return std::string();
  if (found_under) *found_under = forms[static_cast<std::size_t>(first - values->begin())];
  return *first;
}

// A store error means no session and is logged at debug level only. A value that does not decode,
// such as the empty string from FirstFound, is logged as an error by Decode.
std::optional<user::SessionState> DetailOf(const std::string& key,
                                           const Result<std::string>& value) {
  if (!value) {
    AuthLog(key)
        .WithError(value.error().message)
        .Debug("Could not get session detail, key not found");
    return std::nullopt;
  }
  return Decode(*value, "Couldn't unmarshal session object (may be cache miss): ");
}

LocalSessionCache& SessionCache() {
  static LocalSessionCache cache;
  return cache;
}

std::string GenerateToken(const std::string& org_id, const std::string& key_id) {
  std::string id = key_id;
  // Removes an organisation already in front of the key so that it is not included twice: with
  // organisation "org1", "org1abc" becomes "abc".
  if (!org_id.empty() && id.starts_with(org_id)) id.erase(0, org_id.size());
  auto made = storage::GenerateToken(org_id, id, config::Global()->HashKeyFunction);
  if (made.error) {
    log::Get()
        .WithField("prefix", "auth-mgr")
        .WithField("orgID", org_id)
        .WithError(made.error->message)
        .Warning("Issue during token generation");
  }
  return made.token;
}

// Encodes the text of the UUID, not its 16 bytes: 36 characters less 4 hyphens leave 32, which
// base64 turns into 44.
std::string GenerateHMACSecret() {
  std::string id = uuid::NewV4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return base64::StdEncode(id);
}

// An Expires of 0 or less means the key does not expire. The key is still valid in the very second
// it names: with Expires 1000 it is expired from 1001 on.
bool KeyExpired(const user::SessionState& session) {
  if (session.Expires <= 0) return false;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return now > session.Expires;
}

void SessionUpdater::Start(int pool_size, int buffer_size) {
  std::lock_guard lock(mu_);
  // A second call changes nothing, so the first caller's sizes stay. This also settles the case of
  // two threads that both saw the updater as not started.
  if (!workers_.empty()) return;
  // Sizes below 1 fall back to 1000 queued updates and 50 writers; a buffer of 0 would make Queue
  // wait without end.
  buffer_size_ = buffer_size < 1 ? 1000 : static_cast<std::size_t>(buffer_size);
  int writers = pool_size < 1 ? 50 : pool_size;
  log::Get()
      .WithField("pool_size", std::to_string(writers))
      .Debug("Session update async pool size");
  // The writers wait for this lock before they look at the queue.
  for (int i = 0; i < writers; ++i) workers_.emplace_back([this] { Work(); });
  changed_.notify_all();
}

bool SessionUpdater::started() const {
  std::lock_guard lock(mu_);
  return !workers_.empty();
}

int SessionUpdater::pool_size() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(workers_.size());
}

std::size_t SessionUpdater::buffer_size() const {
  std::lock_guard lock(mu_);
  return buffer_size_;
}

// Updates still queued are written before the threads end, because Work leaves only when the queue
// is empty. The lock is released before joining, since the writers need it to finish.
SessionUpdater::~SessionUpdater() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void SessionUpdater::Queue(std::shared_ptr<storage::Handler> store, std::string key,
                           user::SessionState session, std::int64_t ttl, bool hashed) {
  std::unique_lock lock(mu_);
  // Blocks the caller while the queue is full, so a slow store slows its writers down instead of
  // using ever more memory. Once stopping, the update is added even above the limit.
  changed_.wait(lock, [this] { return queue_.size() < buffer_size_ || stopping_; });
  queue_.push_back({std::move(store), std::move(key), std::move(session), ttl, hashed});
  // Writers, queuing callers and Drain wait on the same condition with different predicates, so
  // all are woken; waking just one might pick a thread that cannot go on.
  changed_.notify_all();
}

// Waits for the queue and for writes already taken from it. Updates queued before Start has run
// keep this waiting until there are writers.
void SessionUpdater::Drain() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return queue_.empty() && writing_ == 0; });
}

void SessionUpdater::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    // An empty queue after the wait can only mean stopping, so the thread ends here and not while
    // updates remain.
    if (queue_.empty()) return;
    Update update = std::move(queue_.front());
    queue_.pop_front();
    // Counted before the lock is released; otherwise Drain could see an empty queue while this
    // update is not yet written.
    ++writing_;
    changed_.notify_all();
    // Encoding and the store call run without the lock, so that other writers and callers can use
    // the queue meanwhile.
    lock.unlock();
    std::string json = record::ToJson(update.session);
    // A key that is already hashed goes in as a raw key with the prefix added by hand, while
    // SetKey is given the plain key. A failure can only be logged, as the caller has long
    // returned.
    if (update.hashed) {
      if (!update.store->SetRawKey(update.store->GetKeyPrefix() + update.key, json, update.ttl)) {
        log::Get().Base().Error("Error updating hashed key");
      }
    } else if (!update.store->SetKey(update.key, json, update.ttl)) {
      log::Get().Base().Error("Error updating key");
    }
    lock.lock();
    --writing_;
    changed_.notify_all();
  }
}

std::shared_ptr<SessionUpdater> ProcessSessionUpdater() {
  static const auto updater = std::make_shared<SessionUpdater>();
  return updater;
}

// Starts the shared updater on first use with the sizes configured at that moment; later changes
// to them have no effect on it.
std::shared_ptr<SessionUpdater> DefaultSessionUpdater() {
  auto updater = ProcessSessionUpdater();
  if (!updater->started()) {
    auto conf = config::Global();
    updater->Start(conf->SessionUpdatePoolSize, conf->SessionUpdateBufferSize);
  }
  return updater;
}

// A null updater is what makes UpdateSession write directly.
std::shared_ptr<SessionManager> SessionManager::ForConfig(std::shared_ptr<storage::Handler> store,
                                                          const config::Config& conf) {
  return std::make_shared<SessionManager>(
      std::move(store), conf.UseAsyncSessionWrite ? DefaultSessionUpdater() : nullptr);
}

// Lists the raw store keys to delete. For hash "h" and one access right with allowance scope "s"
// they are "rate-limit-h.BLOCKED", "quota-h" and "quota-s-h". Rights that share a scope repeat a
// name, which only means deleting it twice.
std::vector<std::string> QuotaCounters(const std::string& key, const user::SessionState& session,
                                       bool hashed) {
  std::string hash = KeyHashOf(key, hashed);
  std::vector<std::string> keys = {"rate-limit-" + hash + ".BLOCKED", "quota-" + hash};
  for (const auto& [api_id, right] : session.AccessRights) {
    keys.push_back("quota-" + right.AllowanceScope + "-" + hash);
  }
  if (log::Shared().Enabled(log::Level::Info)) {
    AuthLog(key).WithField("key", "quota-" + hash).Info("Reset quota for key.");
  }
  return keys;
}

void SessionManager::ResetQuota(const std::string& key, const user::SessionState& session,
                                bool hashed) {
  // The task owns the store pointer and the list of names, so it may run after this manager and
  // the session are gone.
  auto remove = [store = store_, keys = QuotaCounters(key, session, hashed)] {
    for (const auto& raw : keys) store->DeleteRawKey(raw);
  };
  // In the background on a few threads of their own; with the queue full the caller removes
  // the counters itself rather than leave a reset undone.
  if (!QuotaResets().Submit(std::chrono::milliseconds(0), remove)) remove();
}

void SessionManager::WaitForQuotaResets() { QuotaResets().WaitIdle(); }

// The store must not be null, as it is connected at once. The result of connecting is not looked
// at here.
SessionManager::SessionManager(std::shared_ptr<storage::Handler> store,
                               std::shared_ptr<SessionUpdater> updater)
    : store_(std::move(store)), updater_(std::move(updater)) {
  store_->Connect();
}

// Drops the entry in this process and, if there is a notifier, announces the same hash so that
// other nodes can react.
void SessionManager::ClearCacheForKey(const std::string& key, bool hashed) {
  SessionCache().Delete(KeyHashOf(key, hashed));
  if (auto notifier = notify::MainNotifier()) notifier->Notify(KeySpaceNotification(key, hashed));
}

// With an updater the result is Ok as soon as the update is queued, and a failed write shows only
// in the log. Without one, the result is the store's own.
Status SessionManager::UpdateSession(const std::string& key, const user::SessionState& session,
                                     std::int64_t ttl, bool hashed) {
  Status result = Ok();
  if (updater_) {
    updater_->Queue(store_, key, session, ttl, hashed);
  } else {
    std::string json = record::ToJson(session);
    result = hashed ? store_->SetRawKey(store_->GetKeyPrefix() + key, json, ttl)
                    : store_->SetKey(key, json, ttl);
  }
  // Done after the write or the queuing, and also when the write failed, so the next lookup goes
  // back to the store.
  ClearCacheForKey(key, hashed);
  return result;
}

bool SessionManager::RemoveSession(const std::string& org_id, const std::string& key, bool hashed) {
  bool removed = false;
  if (hashed) {
    removed = store_->DeleteRawKey(store_->GetKeyPrefix() + key);
  } else {
    // Both forms are deleted in separate statements, because joining the calls with || would skip
    // the second whenever the first succeeded.
    bool plain = store_->DeleteKey(key);
    bool token = store_->DeleteKey(GenerateToken(org_id, key));
    removed = plain || token;
  }
  ClearCacheForKey(key, hashed);
  return removed;
}

std::optional<user::SessionState> SessionManager::SessionDetail(const std::string& org_id,
                                                                const std::string& key,
                                                                bool hashed,
                                                                std::string* found_under) {
  Result<std::string> value = std::string();
  // Set first as the answer for the branches that look up the key as given; FirstFound replaces it
  // when another form matches.
  if (found_under) *found_under = key;
  if (hashed) {
    value = store_->GetRawKey(store_->GetKeyPrefix() + key);
  } else if (storage::TokenOrg(key) == org_id) {
    value = store_->GetKey(key);
  } else {
    std::vector<std::string> forms = KeyForms(org_id, key);
    // Asks for both forms in one call, so a key given without its organisation costs no second
    // trip to the store.
    value = FirstFound(forms, store_->GetMultiKey(forms), found_under);
  }
  return DetailOf(key, value);
}

// Looks up the key only as given, without trying the organisation's token form as SessionDetail
// does.
std::optional<user::SessionState> SessionManager::KeyAuthorised(const std::string& key) {
  auto value = store_->GetKey(key);
  if (!value) {
    AuthLog(key).WithError(value.error().message).Warning("Key not found in storage engine");
    return std::nullopt;
  }
  return Decode(*value, "Couldn't unmarshal session object: ");
}

}  // namespace orv::gatewaylib::session
