#pragma once
// The process-wide result cache of raw-record queries: rows under a query's cache key,
// each entry gone 600 seconds after it was stored. A hit hands out a copy, so that a
// caller's filtering, paging and sorting never change what the cache or another request
// sees. The number of entries is bounded; when full, the entry closest to expiry leaves.
//
// Beside its rows an entry keeps the encoded answers made from them (one per page and form
// asked for), which leave with the rows: the same rows give the same answer.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dashboard/analytics/result.hpp"

namespace orv::dashboard::analytics {

// What an answer made from an entry's rows depends on besides them: JSON or CSV, and the page.
struct AnswerShape {
  bool csv = false;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t pages = 1;
  bool operator==(const AnswerShape&) const = default;
};

// Encoded answers by the shape they were made for; at most kMaxAnswers (later ones are not
// kept). Safe for concurrent use.
class KeptAnswers {
 public:
  static constexpr std::size_t kMaxAnswers = 16;
  std::shared_ptr<const std::string> Find(const AnswerShape& shape) const;
  void Keep(const AnswerShape& shape, std::shared_ptr<const std::string> answer);

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<AnswerShape, std::shared_ptr<const std::string>>> answers_;
};

// One entry: rows that never change once stored, and the answers made from them.
class CachedRows {
 public:
  CachedRows(std::vector<ResultUnit> stored, std::chrono::steady_clock::time_point expires)
      : rows(std::move(stored)), expires(expires) {}
  const std::vector<ResultUnit> rows;
  const std::chrono::steady_clock::time_point expires;  // when the cache lets the entry go
  KeptAnswers answers;

 private:
  friend class AnalyticsCache;
  // Cleared when the cache lets the entry go: replaced under its key, evicted to make room,
  // or removed once expired.
  std::atomic<bool> held_{true};
};

class AnalyticsCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kDefaultExpiry{600};
  static constexpr std::chrono::seconds kCleanupInterval{300};
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit AnalyticsCache(std::size_t capacity = kDefaultCapacity,
                          Clock clock = std::chrono::steady_clock::now);

  std::optional<std::vector<ResultUnit>> Get(const std::string& key);
  // The entry itself, shared rather than copied; null when there is none.
  std::shared_ptr<CachedRows> Find(const std::string& key);
  // Stores the rows (replacing an entry under the key, with its answers) and gives the entry.
  std::shared_ptr<CachedRows> Set(const std::string& key, std::vector<ResultUnit> rows);
  // Whether an entry Find gave is still the one Find(its key) gives, told without taking the
  // lock or the key: the entry has not expired, and the cache has not let it go.
  bool Holds(const CachedRows& kept) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point expires;
    std::shared_ptr<CachedRows> kept;
  };
  void SweepLocked(std::chrono::steady_clock::time_point now);
  // Removes the entry `it` points to, telling its rows they are let go.
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator it);

  const std::size_t capacity_;
  const Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::chrono::steady_clock::time_point last_sweep_;
};

// The cache every raw-record query of the process uses.
AnalyticsCache& SharedAnalyticsCache();

}  // namespace orv::dashboard::analytics
