#include "gatewaylib/ratelimit/node_limiter.hpp"

namespace orv::gatewaylib::ratelimit {

const std::shared_ptr<DRL>& NodeDRL() {
  static const std::shared_ptr<DRL> drl = std::make_shared<DRL>();
  return drl;
}

SessionLimiter& SharedSessionLimiter() {
  static SessionLimiter limiter(NodeDRL());
  return limiter;
}

}  // namespace orv::gatewaylib::ratelimit
