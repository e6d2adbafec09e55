#pragma once
// A small cache whose entries lapse after a fixed lifetime. Expired entries are swept on
// writes once per sweep interval (no thread of its own); at `capacity` entries the one that
// expires first makes room. Safe for concurrent use.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orv::gatewaylib::certs {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

template <class V>
class ExpiringCache {
 public:
  ExpiringCache(std::chrono::seconds lifetime, std::chrono::seconds sweep_interval,
                std::size_t capacity, SteadyClock clock)
      : lifetime_(lifetime),
        sweep_interval_(sweep_interval),
        capacity_(capacity),
        clock_(std::move(clock)),
        last_sweep_(clock_()) {}

  std::optional<V> Get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.expires <= clock_()) return std::nullopt;
    return it->second.value;
  }

  void Set(const std::string& key, V value) {
    std::lock_guard lock(mu_);
    auto now = clock_();
    if (now - last_sweep_ >= sweep_interval_) SweepLocked(now);
    if (entries_.size() >= capacity_ && !entries_.contains(key)) {
      SweepLocked(now);
      if (entries_.size() >= capacity_) DropFirstToExpireLocked();
    }
    entries_.insert_or_assign(key, Entry{std::move(value), now + lifetime_});
  }

  void Delete(const std::string& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

  void Flush() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    V value;
    std::chrono::steady_clock::time_point expires;
  };

  void SweepLocked(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires <= now; });
    last_sweep_ = now;
  }

  void DropFirstToExpireLocked() {
    auto first = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.expires < first->second.expires) first = it;
    }
    if (first != entries_.end()) entries_.erase(first);
  }

  const std::chrono::seconds lifetime_;
  const std::chrono::seconds sweep_interval_;
  const std::size_t capacity_;
  SteadyClock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::chrono::steady_clock::time_point last_sweep_;
};

}  // namespace orv::gatewaylib::certs
