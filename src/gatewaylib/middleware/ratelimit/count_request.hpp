#pragma once
// Counts one request with a session limiter where the step runs:
//   - on the I/O thread, the in-memory limiter decides at once; a Redis counter (rolling
//     window, quota) is asked over the thread's pipelined connection while the request is
//     held (ChainHold), and the step's answer is made when the reply is in. Where the node's
//     Redis is no plain node (cluster, sentinel, TLS) the step answers WouldBlock instead,
//     before anything is counted, and runs again on a worker;
//   - on a worker, blocking, over `store`.
// `finish` turns the verdict into the step's answer, now or once the request is resumed.
#include <functional>
#include <optional>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/ratelimit/session_limiter.hpp"
#include "gatewaylib/storage/handler.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

using Finish = std::function<Outcome(Exchange&, gatewaylib::ratelimit::LimitVerdict)>;

// The verdict when it is in at once: the in-memory limiter's on the I/O thread (nullopt when a
// counter is to be asked), the store's on a worker. `store` null: an unreachable counter
// (never limits).
std::optional<gatewaylib::ratelimit::LimitVerdict> VerdictNow(
    Exchange& x, gatewaylib::ratelimit::SessionLimiter& limiter, storage::Handler* store,
    const gatewaylib::ratelimit::LimitRequest& request);

// On the I/O thread, once VerdictNow had none: the counter asked while the request is held,
// or WouldBlock. `keep` is held until the verdict is in (the session `request` points into).
Outcome CountHeld(Exchange& x, gatewaylib::ratelimit::SessionLimiter& limiter,
                  const gatewaylib::ratelimit::LimitRequest& request,
                  std::shared_ptr<const void> keep, Finish finish);

// VerdictNow, then CountHeld when it has none. `finish` is kept (as a Finish) only when the
// request is held.
template <class Keep, class F>
Outcome CountRequest(Exchange& x, gatewaylib::ratelimit::SessionLimiter& limiter,
                     storage::Handler* store, const gatewaylib::ratelimit::LimitRequest& request,
                     const std::shared_ptr<Keep>& keep, F&& finish) {
  if (auto now = VerdictNow(x, limiter, store, request)) return finish(x, *now);
  return CountHeld(x, limiter, request, keep, Finish(std::forward<F>(finish)));
}

}  // namespace orv::gatewaylib::middleware::ratelimit
