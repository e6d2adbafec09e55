#pragma once
// The RPC result cache: texts kept for 30 s under their key, bounded in size. Expired entries
// are swept every 15 s, by whichever call comes first after that.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orv::gatewaylib::rpc {

class ResultCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLife{30};
  static constexpr std::chrono::seconds kSweepEvery{15};
  static constexpr std::size_t kMaxEntries = 100000;

  // The process's cache, which the node's RPC key stores share.
  static ResultCache& Global();

  std::optional<std::string> Get(const std::string& key);
  // A full cache takes no new key until a sweep makes room.
  void Set(const std::string& key, std::string value);
  void Delete(const std::string& key);
  std::size_t Size() const;

  // For tests: the clock the cache reads.
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  void SweepIfDue(Clock::time_point now);
  struct Entry {
    std::string value;
    Clock::time_point expires;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point last_sweep_{};
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

}  // namespace orv::gatewaylib::rpc
