#pragma once
// What may wait (the rest of a chain after a blocking step, an internal loop into another API's
// chain, a service discovery fetch) is not run on an I/O thread: it goes on on a worker, the
// request and its answer staying put until the answer is complete.
#include <functional>
#include <memory>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

using ChainEnd = std::function<void(Exchange&)>;

// Runs `end` now when the exchange may wait here (a worker, or a Response that cannot answer
// later); otherwise hands it to a worker with the request's context, seen there through `api`.
// A worker pool that refuses the work answers 503.
void RunChainEnd(Exchange& x, std::shared_ptr<const ApiContext> api, ChainEnd end);

}  // namespace orv::gatewaylib::middleware
