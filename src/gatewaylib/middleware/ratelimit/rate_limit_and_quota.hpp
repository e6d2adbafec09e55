#pragma once
// The calling key's rate limit and quota: its request counted by the node's session limiter
// (429 "Rate limit exceeded", 403 "Quota exceeded"), with throttled retries when the key (or
// its API entry's limit) asks for them, and the quota trigger monitor after a counted request
// with monitor.monitor_user_keys. Runs on the I/O thread (see CountRequest); a throttled
// retry's wait holds the request on that thread's loop (throttle_wait.hpp), never a thread.
//
// The key's GraphQL depth limit (max_query_depth) is checked before anything is counted, on the
// request the GraphQL step parsed into the context; without one there (no GraphQL step has
// run) there is nothing to judge and the check does nothing.
#include <optional>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/ratelimit/limit_rules.hpp"
#include "gatewaylib/ratelimit/quota_monitor.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

class RateLimitAndQuotaCheck : public Middleware {
 public:
  std::string Name() const override { return "RateLimitAndQuotaCheck"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json& config) override;

 private:
  // A request's turns with the limiter: counted; when rate-limited and the key asks for
  // throttled retries, a wait on a timer of the request's I/O thread (holding no thread), then
  // a dry run, which, when the request would pass, is followed by the request counted again.
  enum class Turn { kCount, kDryRun };
  // Runs turns from `turn` until one answers or holds the request. `refusal`: the answer of
  // the rate limit that started the retries (a dry run's; null for a count).
  Outcome Count(Exchange& x, Turn turn, const Outcome* refusal, const Json& config);
  // The answer to a counted request's verdict.
  Outcome Counted(Exchange& x, gatewaylib::ratelimit::LimitVerdict verdict, const Json& config);
  // The answer to a dry run's verdict; nullopt when the request would pass (it is counted
  // next).
  std::optional<Outcome> AfterDryRun(Exchange& x, gatewaylib::ratelimit::LimitVerdict verdict,
                                     const Outcome& refusal, const Json& config);
  // The wait before a dry run; `refusal` when the retries run out, or when no more requests
  // may wait.
  Outcome Throttle(Exchange& x, Outcome refusal, const Json& config);

  gatewaylib::ratelimit::Monitor monitor_;
};

// The throttle settings of a key for an API: the session's, replaced by those of the API
// entry's own limit when it has one.
struct ThrottleSettings {
  int retry_limit = 0;
  double interval = 0;  // seconds
};
ThrottleSettings ThrottleOf(const user::SessionState& session, const std::string& api_id);
// The same from the limit picked for the API already (PickLimit).
ThrottleSettings ThrottleOf(const user::SessionState& session,
                            const gatewaylib::ratelimit::ChosenLimit& chosen);

}  // namespace orv::gatewaylib::middleware::ratelimit
