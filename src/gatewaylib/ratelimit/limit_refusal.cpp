#include "gatewaylib/ratelimit/limit_refusal.hpp"

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/health/health_checker.hpp"

namespace orv::gatewaylib::ratelimit {

std::optional<LimitRefusal> RefusalFor(unsigned reason, bool api_wide) {
  switch (reason) {
    case sessionFailNone:
      return std::nullopt;
    case sessionFailRateLimit:
      if (api_wide) {
        return LimitRefusal{"API rate limit exceeded.", events::kEventRateLimitExceeded,
                            "API Rate Limit Exceeded",  health::kThrottle,
                            "API Rate limit exceeded",  429};
      }
      return LimitRefusal{"Key rate limit exceeded.", events::kEventRateLimitExceeded,
                          "Key Rate Limit Exceeded",  health::kThrottle,
                          "Rate limit exceeded",      429};
    case sessionFailQuota:
      return LimitRefusal{"Key quota limit exceeded.",
                          events::kEventQuotaExceeded,
                          "Key Quota Limit Exceeded",
                          health::kQuotaViolation,
                          "Quota exceeded",
                          403};
    default:
      return LimitRefusal{{}, {}, {}, {}, "Access denied", 403};
  }
}

events::EventKeyFailureMeta KeyFailureMeta(const LimitRefusal& refusal,
                                           std::string originating_request, std::string path,
                                           std::string origin, std::string_view key) {
  events::EventKeyFailureMeta meta;
  meta.Default.Message = std::string(refusal.event_message);
  meta.Default.OriginatingRequest = std::move(originating_request);
  meta.Path = std::move(path);
  meta.Origin = std::move(origin);
  meta.Key = config::ObfuscateKey(key);
  return meta;
}

}  // namespace orv::gatewaylib::ratelimit
