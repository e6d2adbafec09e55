/*
 * Gets a rate-limit verdict for a step in one of two ways: VerdictNow returns what can be decided
 * on the current thread, and CountHeld asks Redis over the I/O thread's own connection and
 * finishes the step when the reply comes.
 */
#include "gatewaylib/middleware/ratelimit/count_request.hpp"

#include "gatewaylib/middleware/chain_hold.hpp"
#include "gatewaylib/storage/io_thread_redis.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

using gatewaylib::ratelimit::LimitVerdict;

std::optional<LimitVerdict> VerdictNow(Exchange& x, gatewaylib::ratelimit::SessionLimiter& limiter,
                                       storage::Handler* store,
                                       const gatewaylib::ratelimit::LimitRequest& request) {
  const auto& conf = *x.api.spec->GlobalConfig;
  if (!x.may_block) return limiter.DecideInMemory(request, conf);
  if (store == nullptr) return limiter.DecideInMemory(request, conf).value_or(LimitVerdict{});
  return limiter.ForwardMessage(request, *store, conf);
}

Outcome CountHeld(Exchange& x, gatewaylib::ratelimit::SessionLimiter& limiter,
                  const gatewaylib::ratelimit::LimitRequest& request,
                  std::shared_ptr<const void> keep, Finish finish) {
  const auto& conf = x.api.spec->GlobalConfig;
  platform::redis::PipelinedConnection* redis =
      x.request.io_context ? storage::IoThreadRedis(*x.request.io_context, conf) : nullptr;
  auto hold = redis ? ChainHold::Prepare(x) : nullptr;
  // Returned before the limiter is called, so the rerun on a worker does not count the request
  // twice.
  if (!hold) return Outcome::WouldBlock();
  // The callback owns keep until the verdict arrives; finish is copied because the immediate path
  // below uses it too.
  auto now = limiter.ForwardMessage(
      request, *redis, *conf, [hold, keep = std::move(keep), finish](LimitVerdict verdict) {
        hold->Resume([&](Exchange& held) { return finish(held, verdict); });
      });
  if (now) return finish(x, *now);
  // Reached only while the verdict is pending; an immediate one finishes on x without holding it.
  hold->Take(x);
  return Outcome::Held();
}

}  // namespace orv::gatewaylib::middleware::ratelimit
