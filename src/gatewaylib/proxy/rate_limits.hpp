#pragma once
// The rate-limit status a key holder reads at an API's listen path + "orv/rate-limits/": the
// final handler of that route's chain, whose authentication steps have put the key's session
// into the request context.
#include <cstdint>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::proxy {

inline constexpr std::string_view kRateLimitsPath = "orv/rate-limits/";

struct PublicQuota {
  std::int64_t QuotaMax = 0;
  std::int64_t QuotaRemaining = 0;
  std::int64_t QuotaRenews = 0;  // Unix seconds
};
ORV_RECORD(PublicQuota, (QuotaMax, "quota_max"), (QuotaRemaining, "quota_remaining"),
           (QuotaRenews, "quota_renews"));

struct PublicRateLimit {
  double Rate = 0;
  double Per = 0;  // seconds
};
ORV_RECORD(PublicRateLimit, (Rate, "requests"), (Per, "per_unit"));

struct PublicSession {
  PublicQuota Quota;
  PublicRateLimit RateLimit;
};
ORV_RECORD(PublicSession, (Quota, "quota"), (RateLimit, "rate_limit"));

// 200 with the session's quota and rate as PublicSession; without a session 400
// {"status":"error","message":"No session found for this request"}.
void UserRatesCheck(middleware::Exchange& x);

}  // namespace orv::gatewaylib::proxy
