#pragma once
// Leaky buckets: named buckets whose capacity returns whole at the end of each interval, kept
// in memory and forgotten once unused for the storage's lifetime (600 s by default). The
// distributed limiter keeps one per key and scope and spends its token value from it.
//
//   BucketStorage buckets;                                   // 600 s
//   auto bucket = buckets.Create("key:scope-1700000000", 300, std::chrono::seconds(60));
//   bucket->Add(100);   // state, or "add exceeds free capacity" (nothing taken)
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
  Bucket(std::uint64_t capacity, CacheClock::duration rate, BucketNow now);

  // Takes `amount` when there is room for it (refilled first when the interval is over);
  // otherwise takes nothing and fails with kErrorFullText (kind kExhausted).
  Result<BucketState> Add(std::uint64_t amount);
  // As they are, without a refill; consistent while another thread adds.
  BucketState State() const;
  std::uint64_t Capacity() const { return State().Capacity; }
  std::uint64_t Remaining() const { return State().Remaining; }
  CacheClock::time_point Reset() const { return State().Reset; }

 private:
  mutable std::mutex mu_;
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
  // The live bucket under the name (its capacity and rate kept as they were), or a full new
  // one with the interval starting now.
  std::shared_ptr<Bucket> Create(const std::string& name, std::uint64_t capacity,
                                 CacheClock::duration rate);
  std::size_t Count() const { return buckets_.Count(); }

 private:
  TtlCache<std::shared_ptr<Bucket>> buckets_;
  BucketNow now_;
};

}  // namespace orv::gatewaylib::ratelimit
