/*
 * Adds one to a shared request counter per call, reading neither the request nor the
 * configuration.
 */
#include "gatewaylib/middleware/ratelimit/rate_check.hpp"

#include "gatewaylib/ratelimit/request_rate.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

Outcome RateCheck::ProcessRequest(Exchange&, const Json&) {
  gatewaylib::ratelimit::GlobalRate().Add();
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::ratelimit
