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

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/ratelimit/session_limiter.hpp"
#include "gatewaylib/storage/handler.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

using Finish = std::function<Outcome(Exchange&, gatewaylib::ratelimit::LimitVerdict)>;

// `keep` is held until the verdict is in (the session `request` points into); `store` null: an
// unreachable counter (never limits).
Outcome CountRequest(Exchange& x, gatewaylib::ratelimit::SessionLimiter& limiter,
                     storage::Handler* store, const gatewaylib::ratelimit::LimitRequest& request,
                     std::shared_ptr<const void> keep, Finish finish);

}  // namespace orv::gatewaylib::middleware::ratelimit
