/*
 * Answers key set requests from one entry per URL, and fetches only when neither a fresh set nor a
 * recent failure can answer. The map's mutex is held just to find or create an entry; the fetch
 * runs under the entry's own mutex, so a slow server delays only callers of its URL. CachedKeySet
 * waits for that mutex, whereas KeptKeySet gives up when it is taken.
 */
#include "platform/oauthclient/key_set_cache.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/oauthclient/oauth2.hpp"

namespace orv::platform::oauthclient {
namespace {

using Clock = std::chrono::steady_clock;

struct KeptSet {
  std::mutex fetching;  // held while this URL is fetched: one fetch at a time
  std::optional<nlohmann::json> set;
  Clock::time_point fetched{};
  std::optional<Clock::time_point> attempted;
  std::optional<Error> last_error;
};

struct KeySets {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<KeptSet>> by_url;
};

KeySets& Sets() {
  static KeySets sets;
  return sets;
}

// The shared pointer keeps an entry alive for a caller still using it after ClearKeySetCache has
// emptied the map.
std::shared_ptr<KeptSet> EntryFor(const std::string& url) {
  auto& sets = Sets();
  std::lock_guard lock(sets.mutex);
  auto& entry = sets.by_url[url];
  if (!entry) entry = std::make_shared<KeptSet>();
  return entry;
}

Result<nlohmann::json> Fetch(const std::string& url) {
  auto doc = FetchJsonObject(url);
  if (!doc) return std::unexpected(doc.error());
  if (auto keys = doc->find("keys"); keys == doc->end() || !keys->is_array()) {
    return Fail(url + ": answer has no list of keys", ErrorKind::kProtocol);
  }
  return doc;
}

// The kept answer for the entry (its `fetching` lock held), none when a fetch is due.
std::optional<Result<nlohmann::json>> KeptAnswer(const KeptSet& entry, Clock::time_point now) {
  // A set fetched at second 0 is served up to 240, exclusive. If the fetch begun at 240 fails, its
  // error is repeated until 300.
  if (entry.set && now - entry.fetched < kKeySetLifetime) return *entry.set;
  if (entry.attempted && now - *entry.attempted < kKeySetRetry && entry.last_error) {
    return std::unexpected(*entry.last_error);
  }
  return std::nullopt;
}

}  // namespace

Result<nlohmann::json> CachedKeySet(const std::string& url) {
  auto entry = EntryFor(url);
  std::lock_guard lock(entry->fetching);
  // Read after the lock is gained, so a caller that waited out another's fetch judges that result
  // by the current time.
  const auto now = Clock::now();
  if (auto kept = KeptAnswer(*entry, now)) return std::move(*kept);
  entry->attempted = now;
  auto fetched = Fetch(url);
  if (!fetched) {
    entry->last_error = fetched.error();
    return std::unexpected(fetched.error());
  }
  entry->last_error.reset();
  entry->set = *fetched;
  entry->fetched = Clock::now();
  return *entry->set;
}

std::optional<Result<nlohmann::json>> KeptKeySet(const std::string& url) {
  auto entry = EntryFor(url);
  std::unique_lock lock(entry->fetching, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return KeptAnswer(*entry, Clock::now());
}

void ClearKeySetCache() {
  auto& sets = Sets();
  std::lock_guard lock(sets.mutex);
  sets.by_url.clear();
}

}  // namespace orv::platform::oauthclient
