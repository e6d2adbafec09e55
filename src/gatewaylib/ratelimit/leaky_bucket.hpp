#pragma once
// Leaky buckets: named buckets whose capacity returns whole at the end of each interval, kept
// in memory and forgotten once unused for the storage's lifetime (600 s by default). The
// distributed limiter keeps one per key and scope and spends its token value from it.
//
//   BucketStorage buckets;                                   // 600 s
//   auto bucket = buckets.Create("key:scope-1700000000", 300, std::chrono::seconds(60));
//   bucket->Add(100);   // state, or "add exceeds free capacity" (nothing taken)
//   buckets.Spend("key:scope-1700000000", 300, std::chrono::seconds(60), 100);  // both at once
//
// The storage is cut into shards by the name's hash, each with its own lock, so that requests
// of different keys seldom wait for each other; a lookup builds no string and a live bucket
// costs no allocation.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "gatewaylib/ratelimit/ttl_cache.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::ratelimit {

inline constexpr std::string_view kErrorFullText = "add exceeds free capacity";

struct BucketState {
  std::uint64_t Capacity = 0;
  std::uint64_t Remaining = 0;
  CacheClock::time_point Reset;
};

// The clock buckets read (tests replace it).
using BucketNow = CacheClock::time_point (*)();

class Bucket {
 public:
  // `lock` serialises Add and guards the state: a lock of the bucket's own, or one it shares
  // with the other buckets of its storage shard.
  Bucket(std::uint64_t capacity, CacheClock::duration rate, BucketNow now,
         std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>());

  // Takes `amount` when there is room for it (refilled first when the interval is over);
  // otherwise takes nothing and fails with kErrorFullText (kind kExhausted).
  Result<BucketState> Add(std::uint64_t amount);
  // As they are, without a refill; consistent while another thread adds.
  BucketState State() const;
  std::uint64_t Capacity() const { return State().Capacity; }
  std::uint64_t Remaining() const { return State().Remaining; }
  CacheClock::time_point Reset() const { return State().Reset; }

 private:
  friend class BucketStorage;
  // Add and State with the lock held by the caller; `now` read from the bucket's clock.
  Result<BucketState> AddLocked(std::uint64_t amount, CacheClock::time_point now);
  BucketState StateLocked() const { return {capacity_, remaining_, reset_}; }

  std::shared_ptr<std::mutex> mu_;
  std::uint64_t capacity_;
  std::uint64_t remaining_;
  CacheClock::duration rate_;
  CacheClock::time_point reset_;
  BucketNow now_;
};

class BucketStorage {
 public:
  explicit BucketStorage(CacheClock::duration ttl = std::chrono::seconds(600),
                         BucketNow now = &CacheClock::now);
  ~BucketStorage();
  BucketStorage(const BucketStorage&) = delete;
  BucketStorage& operator=(const BucketStorage&) = delete;

  // The live bucket under the name (its capacity and rate kept as they were, its life
  // extended), or a full new one with the interval starting now.
  std::shared_ptr<Bucket> Create(std::string_view name, std::uint64_t capacity,
                                 CacheClock::duration rate);
  // Create(name, capacity, rate)->Add(amount), without handing out the bucket.
  Result<BucketState> Spend(std::string_view name, std::uint64_t capacity,
                            CacheClock::duration rate, std::uint64_t amount);
  // Create(name, capacity, rate)->State().
  BucketState Peek(std::string_view name, std::uint64_t capacity, CacheClock::duration rate);

  // Buckets held, expired ones included until the next sweep.
  std::size_t Count() const;

 private:
  struct Item {
    std::shared_ptr<Bucket> bucket;
    CacheClock::time_point expires;
  };
  // A name with its hash, looked up without making a string of it.
  struct HashedName {
    std::string_view text;
    std::size_t hash;
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
    std::size_t operator()(const HashedName& name) const { return name.hash; }
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const HashedName& a, std::string_view b) const { return a.text == b; }
    bool operator()(std::string_view a, const HashedName& b) const { return a == b.text; }
  };
  // The buckets of a shard share its lock: a request takes one lock to find its bucket and
  // spend from it.
  struct alignas(64) Shard {
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::unordered_map<std::string, Item, NameHash, NameEqual> items;
  };
  static constexpr std::size_t kShards = 64;

  Shard& ShardOf(const HashedName& name) { return shards_[(name.hash >> 32) % kShards]; }
  static HashedName Hashed(std::string_view name) { return {name, NameHash{}(name)}; }
  // The item of the live bucket under the name in its shard, whose lock the caller holds;
  // made when there is none (or only an expired one). `now`: the cache's clock.
  Item& Live(Shard& shard, const HashedName& name, std::uint64_t capacity,
             CacheClock::duration rate, CacheClock::time_point now);
  // The bucket clock's time, `cache_now` when the buckets read the cache's clock.
  CacheClock::time_point BucketTime(CacheClock::time_point cache_now) const {
    return real_clock_ ? cache_now : now_();
  }
  void Sweep(std::stop_token stop);

  CacheClock::duration ttl_;
  BucketNow now_;
  bool real_clock_;
  std::array<Shard, kShards> shards_;
  std::mutex sweep_mu_;
  std::condition_variable_any wake_;
  std::jthread sweeper_;  // last: started once the members it uses exist
};

}  // namespace orv::gatewaylib::ratelimit
