/*
 * Keeps query rows under string keys for a limited time, with one mutex over the map and another
 * inside each entry's answers. Find, and Get through it, drop an expired entry they meet, while
 * Set sweeps and evicts before it stores. An entry that leaves the map or is replaced has its
 * held_ flag cleared first, which lets Holds answer without the lock.
 */
#include "dashboard/analytics/cache.hpp"

#include <algorithm>

namespace orv::dashboard::analytics {

// Capacity 0 becomes 1, otherwise Set on an empty map would try to evict end(). clock_ must stay
// declared before last_sweep_, which calls it.
AnalyticsCache::AnalyticsCache(std::size_t capacity, Clock clock)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      clock_(std::move(clock)),
      last_sweep_(clock_()) {}

std::shared_ptr<const std::string> KeptAnswers::Find(const AnswerShape& shape) const {
  std::lock_guard lock(mu_);
  for (const auto& [kept_shape, answer] : answers_) {
    if (kept_shape == shape) return answer;
  }
  return nullptr;
}

void KeptAnswers::Keep(const AnswerShape& shape, std::shared_ptr<const std::string> answer) {
  std::lock_guard lock(mu_);
  for (const auto& kept : answers_) {
    if (kept.first == shape) return;  // another request made it first: the same text
  }
  if (answers_.size() < kMaxAnswers) answers_.emplace_back(shape, std::move(answer));
}

std::shared_ptr<CachedRows> AnalyticsCache::Find(const std::string& key) {
  auto now = clock_();
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // The bound is inclusive: stored at 0 s, an entry is given at 599 s and gone at 600 s.
  if (now >= it->second.expires) {
    EraseLocked(it);
    return nullptr;
  }
  return it->second.kept;
}

bool AnalyticsCache::Holds(const CachedRows& kept) const {
  return kept.held_.load(std::memory_order_acquire) && clock_() < kept.expires;
}

std::optional<std::vector<ResultUnit>> AnalyticsCache::Get(const std::string& key) {
  auto kept = Find(key);
  if (!kept) return std::nullopt;
  return kept->rows;
}

std::shared_ptr<CachedRows> AnalyticsCache::Set(const std::string& key,
                                                std::vector<ResultUnit> rows) {
  auto now = clock_();
  auto kept = std::make_shared<CachedRows>(std::move(rows), now + kDefaultExpiry);
  std::lock_guard lock(mu_);
  if (now - last_sweep_ >= kCleanupInterval) SweepLocked(now);
  // Replacing a key does not grow the map, so it needs no room.
  if (entries_.size() >= capacity_ && !entries_.contains(key)) {
    SweepLocked(now);
    if (entries_.size() >= capacity_) {
      auto soonest = std::min_element(
          entries_.begin(), entries_.end(),
          [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; });
      EraseLocked(soonest);
    }
  }
  Entry& entry = entries_[key];
  // A new key's Entry has a null kept.
  if (entry.kept) entry.kept->held_.store(false, std::memory_order_release);
  entry = Entry{kept->expires, kept};
  return kept;
}

std::size_t AnalyticsCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void AnalyticsCache::SweepLocked(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now >= it->second.expires) {
      // The iterator moves on before the erase invalidates it.
      EraseLocked(it++);
    } else {
      ++it;
    }
  }
  last_sweep_ = now;
}

void AnalyticsCache::EraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
  it->second.kept->held_.store(false, std::memory_order_release);
  entries_.erase(it);
}

AnalyticsCache& SharedAnalyticsCache() {
  static AnalyticsCache cache;
  return cache;
}

}  // namespace orv::dashboard::analytics
