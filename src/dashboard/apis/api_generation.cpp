#include "dashboard/apis/api_generation.hpp"

#include <atomic>
#include <random>
#include <string>

#include "dashboard/apis/store_access.hpp"
#include "dashboard/services/redis_connection.hpp"

namespace orv::dashboard::apis {
namespace {

std::atomic<std::uint64_t> local_raises{0};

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

Result<std::int64_t> RaiseApiGeneration() {
  local_raises.fetch_add(1, std::memory_order_acq_rel);
  auto raised = services::RedisConn.IncrementKey(kApiGenerationKey, 0);
  if (raised && *raised < kFreshStartFloor) {
    // The counter was missing (a new or emptied Redis): start it afresh, so it cannot come
    // round to a value read before. Raises that came in between are older than this SET, so a
    // reader that sees its value reads the store after their writes.
    const std::int64_t start = FreshStart();
    auto set = services::RedisConn.SetKey(kApiGenerationKey, std::to_string(start), 0);
    raised = set ? Result<std::int64_t>(start) : Result<std::int64_t>(std::unexpected(set.error()));
  }
  if (!raised) {
    Log().WithError(raised.error().message).Error("Could not raise the API generation");
  }
  return raised;
}

Result<ApiGeneration> CurrentApiGeneration() {
  ApiGeneration now{.shared = 0, .local = local_raises.load(std::memory_order_acquire)};
  auto shared = services::RedisConn.GetKeyInt(kApiGenerationKey);
  const bool unstarted =
      shared ? *shared < kFreshStartFloor : shared.error().Is(ErrorKind::kNotFound);
  if (unstarted) shared = RaiseApiGeneration();
  if (!shared) return std::unexpected(shared.error());
  now.shared = *shared;
  return now;
}

}  // namespace orv::dashboard::apis
