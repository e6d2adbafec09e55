#pragma once
// The process-wide result cache of raw-record queries: rows under a query's cache key,
// each entry gone 600 seconds after it was stored. A hit hands out a copy, so that a
// caller's filtering, paging and sorting never change what the cache or another request
// sees. The number of entries is bounded; when full, the entry closest to expiry leaves.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dashboard/analytics/result.hpp"

namespace orv::dashboard::analytics {

class AnalyticsCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kDefaultExpiry{600};
  static constexpr std::chrono::seconds kCleanupInterval{300};
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit AnalyticsCache(std::size_t capacity = kDefaultCapacity,
                          Clock clock = std::chrono::steady_clock::now);

  std::optional<std::vector<ResultUnit>> Get(const std::string& key);
  void Set(const std::string& key, std::vector<ResultUnit> rows);
  std::size_t size() const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point expires;
    std::vector<ResultUnit> rows;
  };
  void SweepLocked(std::chrono::steady_clock::time_point now);

  const std::size_t capacity_;
  const Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::chrono::steady_clock::time_point last_sweep_;
};

// The cache every raw-record query of the process uses.
AnalyticsCache& SharedAnalyticsCache();

}  // namespace orv::dashboard::analytics
