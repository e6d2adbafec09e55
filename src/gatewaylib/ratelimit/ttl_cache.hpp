#pragma once
// A map whose entries live `ttl` after they were last set or touched, swept by a clean-up
// task of its own every max(ttl, 1 s). Expired entries are invisible to lookups at once, but
// Count includes them until the next sweep. Count takes no lock (the limiter asks it on every
// request).
//
//   TtlCache<Server> servers(std::chrono::seconds(4));
//   servers.Set(id, server);
//   auto found = servers.Get(id);          // extends the entry's life
//   auto peeked = servers.GetNoExtend(id); // does not
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace orv::gatewaylib::ratelimit {

using CacheClock = std::chrono::steady_clock;

template <class T>
class TtlCache {
 public:
  explicit TtlCache(CacheClock::duration ttl)
      : ttl_(ttl), sweeper_([this](std::stop_token stop) { Sweep(stop); }) {}
  ~TtlCache() {
    sweeper_.request_stop();
    wake_.notify_all();
  }
  TtlCache(const TtlCache&) = delete;
  TtlCache& operator=(const TtlCache&) = delete;

  void Set(const std::string& key, T value) {
    std::lock_guard lock(mu_);
    items_.insert_or_assign(key, Item{std::move(value), CacheClock::now() + ttl_});
    count_.store(items_.size(), std::memory_order_relaxed);
  }

  std::optional<T> Get(const std::string& key) { return Find(key, true); }
  std::optional<T> GetNoExtend(const std::string& key) { return Find(key, false); }

  // Entries held, expired ones included until the next sweep.
  std::size_t Count() const { return count_.load(std::memory_order_relaxed); }

  CacheClock::duration SweepPeriod() const {
    return std::max<CacheClock::duration>(ttl_, std::chrono::seconds(1));
  }

 private:
  struct Item {
    T data;
    CacheClock::time_point expires;
  };

  std::optional<T> Find(const std::string& key, bool extend) {
    std::lock_guard lock(mu_);
    auto now = CacheClock::now();
    auto it = items_.find(key);
    if (it == items_.end() || it->second.expires <= now) return std::nullopt;
    if (extend) it->second.expires = now + ttl_;
    return it->second.data;
  }

  void Sweep(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      wake_.wait_for(lock, stop, SweepPeriod(), [] { return false; });
      auto now = CacheClock::now();
      std::erase_if(items_, [now](const auto& entry) { return entry.second.expires <= now; });
      count_.store(items_.size(), std::memory_order_relaxed);
    }
  }

  CacheClock::duration ttl_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::unordered_map<std::string, Item> items_;
  std::atomic<std::size_t> count_{0};  // items_.size(), written under mu_
  std::jthread sweeper_;               // last: started once the members it uses exist
};

}  // namespace orv::gatewaylib::ratelimit
