#include "gatewaylib/ratelimit/leaky_bucket.hpp"

namespace orv::gatewaylib::ratelimit {

Bucket::Bucket(std::uint64_t capacity, CacheClock::duration rate, BucketNow now)
    : capacity_(capacity), remaining_(capacity), rate_(rate), reset_(now() + rate), now_(now) {}

Result<BucketState> Bucket::Add(std::uint64_t amount) {
  std::lock_guard lock(mu_);
  auto now = now_();
  if (now > reset_) {
    reset_ = now + rate_;
    remaining_ = capacity_;
  }
  if (remaining_ < amount) return Fail(std::string(kErrorFullText), ErrorKind::kExhausted);
  remaining_ -= amount;
  return BucketState{capacity_, remaining_, reset_};
}

BucketState Bucket::State() const {
  std::lock_guard lock(mu_);
  return {capacity_, remaining_, reset_};
}

BucketStorage::BucketStorage(CacheClock::duration ttl, BucketNow now) : buckets_(ttl), now_(now) {}

std::shared_ptr<Bucket> BucketStorage::Create(const std::string& name, std::uint64_t capacity,
                                              CacheClock::duration rate) {
  return buckets_.GetOrCreate(name, [&] { return std::make_shared<Bucket>(capacity, rate, now_); });
}

}  // namespace orv::gatewaylib::ratelimit
