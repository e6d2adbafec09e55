/*
 * Reads the system clock in whole seconds, so the result follows clock adjustments and can step
 * backwards.
 */
#include "gatewaylib/middleware/auth/token_steps_common.hpp"

#include <chrono>

namespace orv::gatewaylib::middleware::auth {

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orv::gatewaylib::middleware::auth
