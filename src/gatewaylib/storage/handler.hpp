#pragma once
// The key-value store interface of the gateway library's stores, and its errors.
//
// Key names are "fixed" by the implementation (a prefix of its own in front, the name hashed
// first when it hashes keys); "raw" keys and the patterns of DeleteScanMatch are used as
// given. Lifetimes are whole seconds, 0 meaning no expiry.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::storage {

inline constexpr std::string_view kErrRedisIsDownText =
    "storage: Redis is either down or ws not configured";
inline constexpr std::string_view kErrKeyNotFoundText = "key not found";

// Error kinds of the two errors above.
inline constexpr ErrorKind kKindUnavailable = ErrorKind::kUnavailable;
inline constexpr ErrorKind kKindNotFound = ErrorKind::kNotFound;

Error ErrRedisIsDown();
Error ErrKeyNotFound();

// The hits a rolling window held before the current one: their count and members.
struct WindowHits {
  std::int64_t count = 0;
  std::vector<std::string> members;
};

// Members of a sorted set with their scores, in ascending score order.
struct ScoredMembers {
  std::vector<std::string> members;
  std::vector<double> scores;
};

class Handler {
 public:
  virtual ~Handler() = default;

  // Adds the value to the set at the key. Failures are logged.
  virtual void AddToSet(const std::string& key, const std::string& value) = 0;
  virtual void AddToSortedSet(const std::string& key, const std::string& value, double score) = 0;
  // Appends the value to the end of the list at the key (creating it). Failures are logged.
  virtual void AppendToSet(const std::string& key, const std::string& value) = 0;
  virtual bool Connect() = 0;
  virtual void Decrement(const std::string& key) = 0;
  // Deletes every key of this store (its prefix); never keys of other stores.
  virtual bool DeleteAllKeys() = 0;
  // True when the key was removed.
  virtual bool DeleteKey(const std::string& key) = 0;
  virtual bool DeleteKeys(const std::vector<std::string>& keys) = 0;
  virtual bool DeleteRawKey(const std::string& key) = 0;
  // Deletes every key matching the raw glob pattern; false when the keys could not be listed.
  virtual bool DeleteScanMatch(const std::string& pattern) = 0;
  virtual Result<bool> Exists(const std::string& key) = 0;
  // The list's elements, and the list removed, in one step.
  virtual std::vector<std::string> GetAndDeleteSet(const std::string& key) = 0;
  // Seconds left: -1 without expiry, -2 for a missing key.
  virtual Result<std::int64_t> GetExp(const std::string& key) = 0;
  // ErrKeyNotFound for a missing key.
  virtual Result<std::string> GetKey(const std::string& key) = 0;
  virtual std::string GetKeyPrefix() = 0;
  // Names of the keys matching the filter followed by "*", without the prefix; empty on failure.
  virtual std::vector<std::string> GetKeys(const std::string& filter) = 0;
  virtual std::map<std::string, std::string> GetKeysAndValues() = 0;
  virtual std::map<std::string, std::string> GetKeysAndValuesWithFilter(
      const std::string& filter) = 0;
  // Elements from..to inclusive; (0, -1) is the whole list.
  virtual Result<std::vector<std::string>> GetListRange(const std::string& key, std::int64_t from,
                                                        std::int64_t to) = 0;
  // Values in argument order, "" for a missing key; ErrKeyNotFound when all are missing.
  virtual Result<std::vector<std::string>> GetMultiKey(const std::vector<std::string>& keys) = 0;
  virtual Result<std::string> GetRawKey(const std::string& key) = 0;
  virtual WindowHits GetRollingWindow(const std::string& key, std::int64_t per, bool pipeline) = 0;
  // The set's members keyed by their position in the reply: "0", "1", ...
  virtual Result<std::map<std::string, std::string>> GetSet(const std::string& key) = 0;
  virtual Result<ScoredMembers> GetSortedSetRange(const std::string& key,
                                                  const std::string& score_from,
                                                  const std::string& score_to) = 0;
  virtual std::int64_t IncrememntWithExpire(const std::string& key, std::int64_t expire) = 0;
  // Removes every occurrence of the value from the list.
  virtual Status RemoveFromList(const std::string& key, const std::string& value) = 0;
  virtual void RemoveFromSet(const std::string& key, const std::string& value) = 0;
  virtual Status RemoveSortedSetRange(const std::string& key, const std::string& score_from,
                                      const std::string& score_to) = 0;
  virtual Status SetExp(const std::string& key, std::int64_t expire) = 0;
  virtual Status SetKey(const std::string& key, const std::string& value,
                        std::int64_t ttl_seconds) = 0;
  virtual Status SetRawKey(const std::string& key, const std::string& value,
                           std::int64_t ttl_seconds) = 0;
  // Records a hit (member: the override, or the time for "-1") and returns the hits of the
  // last `per` seconds before it.
  virtual WindowHits SetRollingWindow(const std::string& key, std::int64_t per,
                                      const std::string& value_override, bool pipeline) = 0;
  // The value of the key, and the key deleted, in one atomic step: of two callers taking the
  // same key, one gets it and the other ErrKeyNotFound. A store that cannot do it atomically
  // refuses (kFailedPrecondition) rather than hand a value out twice.
  virtual Result<std::string> TakeKey(const std::string& key);
  // Removes the member from the sorted set at the key. A store without sorted sets refuses
  // (kFailedPrecondition).
  virtual Status RemoveFromSortedSet(const std::string& key, const std::string& member);
};

using StorageHandler = Handler;

// The three operations the analytics pipeline needs.
class AnalyticsHandler {
 public:
  virtual ~AnalyticsHandler() = default;
  virtual void AppendToSetPipelined(const std::string& key,
                                    const std::vector<std::string>& values) = 0;
  virtual bool Connect() = 0;
  virtual std::vector<std::string> GetAndDeleteSet(const std::string& key) = 0;
};

}  // namespace orv::gatewaylib::storage
