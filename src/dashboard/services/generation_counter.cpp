#include "dashboard/services/generation_counter.hpp"

#include <random>

#include "dashboard/services/redis_connection.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::services {
namespace {

// Every counter is started at a random value in [2^40, 2^52): two starts meet with a chance of
// about one in 2^52, and the counter has room to grow. A value below is one INCR made from
// nothing, not started yet.
constexpr std::int64_t kFreshStartFloor = std::int64_t{1} << 40;

std::int64_t FreshStart() {
  std::random_device seed;
  std::uniform_int_distribution<std::int64_t> pick(kFreshStartFloor, (std::int64_t{1} << 52) - 1);
  return pick(seed);
}

}  // namespace

Result<std::int64_t> GenerationCounter::Raise() {
  local_raises_.fetch_add(1, std::memory_order_acq_rel);
  auto raised = RedisConn.IncrementKey(key_, 0);
  if (raised && *raised < kFreshStartFloor) {
    // The counter was missing (a new or emptied Redis): start it afresh, so it cannot come
    // round to a value read before. Raises that came in between are older than this SET, so a
    // reader that sees its value reads the store after their writes.
    const std::int64_t start = FreshStart();
    auto set = RedisConn.SetKey(key_, std::to_string(start), 0);
    raised = set ? Result<std::int64_t>(start) : Result<std::int64_t>(std::unexpected(set.error()));
  }
  if (!raised) {
    orv::log::Get()
        .WithField("prefix", log_prefix_)
        .WithError(raised.error().message)
        .Error("Could not raise " + what_);
  }
  if (also_raises_) (void)also_raises_->Raise();
  return raised;
}

Result<Generation> GenerationCounter::FromRead(const Result<std::string>& read) const {
  if (!read) return std::unexpected(read.error());
  auto shared = ParseKeyInt(*read);
  if (!shared) return std::unexpected(shared.error());
  if (*shared < kFreshStartFloor) return Fail("redis: " + what_ + " is not started yet");
  return Generation{.shared = *shared, .local = local_raises_.load(std::memory_order_acquire)};
}

std::string GenerationCounter::FullKeyName() const { return RedisConn.FullKeyName(key_); }

Result<Generation> GenerationCounter::Current() {
  auto shared = RedisConn.GetKeyInt(key_);
  const bool unstarted =
      shared ? *shared < kFreshStartFloor : shared.error().Is(ErrorKind::kNotFound);
  if (unstarted) shared = Raise();
  if (!shared) return std::unexpected(shared.error());
  // The local count after a start made here, so that the next reader sees the same.
  return Generation{.shared = *shared, .local = local_raises_.load(std::memory_order_acquire)};
}

}  // namespace orv::dashboard::services
