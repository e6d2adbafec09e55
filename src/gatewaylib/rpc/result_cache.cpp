/*
 * Keeps texts with an expiry time in one map under a mutex; Get and Set run the sweep themselves,
 * so no timer thread is needed.
 */
#include "gatewaylib/rpc/result_cache.hpp"

namespace orv::gatewaylib::rpc {

ResultCache& ResultCache::Global() {
  // Never deleted, so it stays usable during process exit.
  static ResultCache* cache = new ResultCache();
  return *cache;
}

// The caller must hold mu_.
void ResultCache::SweepIfDue(Clock::time_point now) {
  if (now - last_sweep_ < kSweepEvery) return;
  last_sweep_ = now;
  std::erase_if(entries_, [&](const auto& e) { return e.second.expires <= now; });
}

std::optional<std::string> ResultCache::Get(const std::string& key) {
  auto now = now_();
  std::lock_guard lock(mu_);
  SweepIfDue(now);
  auto it = entries_.find(key);
  // An expired entry stays until the next sweep, so its time is checked here too.
  if (it == entries_.end() || it->second.expires <= now) return std::nullopt;
  return it->second.value;
}

void ResultCache::Set(const std::string& key, std::string value) {
  auto now = now_();
  std::lock_guard lock(mu_);
  SweepIfDue(now);
  auto it = entries_.find(key);
  // Replacing a present key is allowed even when full.
  if (it == entries_.end() && entries_.size() >= kMaxEntries) return;
  entries_[key] = Entry{std::move(value), now + kLife};
}

void ResultCache::Delete(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

std::size_t ResultCache::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace orv::gatewaylib::rpc
