/*
 * Counts an API's requests against one session built for the API itself, so callers share a single
 * rate whatever keys they hold. The constructor derives the key name, the rate and the key hash
 * once. ProcessRequest then only describes the request to CountRequest, and the callback turns the
 * verdict into a pass or a refusal.
 */
#include "gatewaylib/middleware/ratelimit/rate_limit_for_api.hpp"

#include <chrono>

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/ratelimit/count_request.hpp"
#include "gatewaylib/middleware/ratelimit/limit_reply.hpp"
#include "gatewaylib/ratelimit/node_limiter.hpp"
#include "gatewaylib/storage/key_hash.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

RateLimitForAPI::RateLimitForAPI(const apidef::APIDefinition& d) {
  // Organisation "o1" and API "a" give "apilimiter-o1a"; the ids are joined without a separator.
  key_name_ = "apilimiter-" + d.OrgID + d.APIID;
  api_session_ = std::make_shared<user::SessionState>();
  api_session_->Rate = d.GlobalRateLimit.Rate;
  api_session_->Per = d.GlobalRateLimit.Per;
  api_session_->LastUpdated =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
  // ProcessRequest passes this hash on as key_hash, so it has to be set before the first request.
  api_session_->SetKeyHash(storage::HashKey(key_name_));
}

Outcome RateLimitForAPI::ProcessRequest(Exchange& x, const Json&) {
  if (!x.context.CheckLimits() || !api_session_) return Outcome::Next();
  gatewaylib::ratelimit::LimitRequest request{.session = api_session_.get(),
                                              .key = key_name_,
                                              .key_hash = api_session_->KeyHash(),
                                              .api_id = x.api.definition()->APIID,
                                              .enable_rate_limit = true,
                                              .enable_quota = false};
  // Null when the API has no node stores; CountRequest is called all the same.
  storage::Handler* store = x.api.stores ? x.api.stores->raw.get() : nullptr;
  return CountRequest(x, gatewaylib::ratelimit::SharedSessionLimiter(), store, request,
                      api_session_,
                      [this](Exchange& held, gatewaylib::ratelimit::LimitVerdict verdict) {
                        // Any reason other than the rate failure lets the request go on.
                        if (verdict.reason != gatewaylib::ratelimit::sessionFailRateLimit) {
                          return Outcome::Next();
                        }
                        return Refuse(held, verdict.reason, true, key_name_);
                      });
}

}  // namespace orv::gatewaylib::middleware::ratelimit
