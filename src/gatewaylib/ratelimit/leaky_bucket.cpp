#include "gatewaylib/ratelimit/leaky_bucket.hpp"

#include <algorithm>

namespace orv::gatewaylib::ratelimit {

Bucket::Bucket(std::uint64_t capacity, CacheClock::duration rate, BucketNow now,
               std::shared_ptr<std::mutex> lock)
    : mu_(std::move(lock)),
      capacity_(capacity),
      remaining_(capacity),
      rate_(rate),
      reset_(now() + rate),
      now_(now) {}

Result<BucketState> Bucket::Add(std::uint64_t amount) {
  std::lock_guard lock(*mu_);
  return AddLocked(amount, now_());
}

Result<BucketState> Bucket::AddLocked(std::uint64_t amount, CacheClock::time_point now) {
  if (now > reset_) {
    reset_ = now + rate_;
    remaining_ = capacity_;
  }
  if (remaining_ < amount) return Fail(std::string(kErrorFullText), ErrorKind::kExhausted);
  remaining_ -= amount;
  return BucketState{capacity_, remaining_, reset_};
}

BucketState Bucket::State() const {
  std::lock_guard lock(*mu_);
  return StateLocked();
}

BucketStorage::BucketStorage(CacheClock::duration ttl, BucketNow now)
    : ttl_(ttl),
      now_(now),
      real_clock_(now == &CacheClock::now),
      sweeper_([this](std::stop_token stop) { Sweep(stop); }) {}

BucketStorage::~BucketStorage() {
  sweeper_.request_stop();
  wake_.notify_all();
}

BucketStorage::Item& BucketStorage::Live(Shard& shard, const HashedName& name,
                                         std::uint64_t capacity, CacheClock::duration rate,
                                         CacheClock::time_point now) {
  auto it = shard.items.find(name);
  if (it == shard.items.end()) {
    it = shard.items.emplace(std::string(name.text), Item{}).first;
  } else if (it->second.expires > now) {
    it->second.expires = now + ttl_;
    return it->second;
  }
  it->second = Item{std::make_shared<Bucket>(capacity, rate, now_, shard.mu), now + ttl_};
  return it->second;
}

std::shared_ptr<Bucket> BucketStorage::Create(std::string_view name, std::uint64_t capacity,
                                              CacheClock::duration rate) {
  const HashedName key = Hashed(name);
  Shard& shard = ShardOf(key);
  std::lock_guard lock(*shard.mu);
  return Live(shard, key, capacity, rate, CacheClock::now()).bucket;
}

Result<BucketState> BucketStorage::Spend(std::string_view name, std::uint64_t capacity,
                                         CacheClock::duration rate, std::uint64_t amount) {
  const HashedName key = Hashed(name);
  Shard& shard = ShardOf(key);
  const auto now = CacheClock::now();
  std::lock_guard lock(*shard.mu);
  return Live(shard, key, capacity, rate, now).bucket->AddLocked(amount, BucketTime(now));
}

BucketState BucketStorage::Peek(std::string_view name, std::uint64_t capacity,
                                CacheClock::duration rate) {
  const HashedName key = Hashed(name);
  Shard& shard = ShardOf(key);
  std::lock_guard lock(*shard.mu);
  return Live(shard, key, capacity, rate, CacheClock::now()).bucket->StateLocked();
}

std::size_t BucketStorage::Count() const {
  std::size_t count = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(*shard.mu);
    count += shard.items.size();
  }
  return count;
}

void BucketStorage::Sweep(std::stop_token stop) {
  const auto period = std::max<CacheClock::duration>(ttl_, std::chrono::seconds(1));
  std::unique_lock wait_lock(sweep_mu_);
  while (!stop.stop_requested()) {
    wake_.wait_for(wait_lock, stop, period, [] { return false; });
    if (stop.stop_requested()) break;
    const auto now = CacheClock::now();
    for (Shard& shard : shards_) {
      std::lock_guard lock(*shard.mu);
      std::erase_if(shard.items, [now](const auto& entry) { return entry.second.expires <= now; });
    }
  }
}

}  // namespace orv::gatewaylib::ratelimit
