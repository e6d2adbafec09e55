#pragma once
// The node's distributed limiter, fed by the load reports of the node and of its peers, and
// the one session limiter over it that the rate-limit steps of every API share. Both made on
// first use and kept for the life of the process.
#include <memory>

#include "gatewaylib/ratelimit/drl.hpp"
#include "gatewaylib/ratelimit/session_limiter.hpp"

namespace orv::gatewaylib::ratelimit {

const std::shared_ptr<DRL>& NodeDRL();
SessionLimiter& SharedSessionLimiter();

}  // namespace orv::gatewaylib::ratelimit
