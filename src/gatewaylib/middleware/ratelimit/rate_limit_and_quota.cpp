#include "gatewaylib/middleware/ratelimit/rate_limit_and_quota.hpp"

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/ratelimit/count_request.hpp"
#include "gatewaylib/middleware/ratelimit/limit_reply.hpp"
#include "gatewaylib/middleware/ratelimit/throttle_wait.hpp"
#include "gatewaylib/ratelimit/node_limiter.hpp"
#include "gatewaylib/apispec/url_status.hpp"
#include "platform/graphql/operation.hpp"

namespace orv::gatewaylib::middleware::ratelimit {
namespace {

namespace rl = gatewaylib::ratelimit;

// The request to count, with `chosen` (the limit of the session for the API, which must live
// until it is counted). The limiter writes the quota it counts (and the legacy allowance) into
// the request's own copy of the session, made only when it will: the session is otherwise
// shared with the node's session cache, and the limiter only reads it.
rl::LimitRequest RequestOf(Exchange& x, bool dry_run, const rl::ChosenLimit& chosen) {
  const auto& d = *x.api.definition();
  const bool writes = !d.DisableQuota && !dry_run &&
                      (x.api.spec->GlobalConfig->LegacyEnableAllowanceCountdown ||
                       rl::QuotaOn(chosen.limit));
  user::SessionState* counted = writes ? &x.context.MutableSession() : nullptr;
  const user::SessionState& session = *x.context.Session();
  return {.session = &session,
          .counted = counted,
          .key = x.context.AuthToken(),
          .key_hash = session.KeyHash(),
          .api_id = d.APIID,
          .enable_rate_limit = !d.DisableRateLimit,
          .enable_quota = !d.DisableQuota,
          .dry_run = dry_run,
          .chosen = &chosen};
}

storage::Handler* RawStore(const Exchange& x) {
  return x.api.stores ? x.api.stores->raw.get() : nullptr;
}

// The key's GraphQL depth limit (its max_query_depth above 0) against the request the GraphQL
// step parsed; nothing to judge before that step has put one in the context.
std::optional<Outcome> DepthRefusal(const Exchange& x, const user::SessionState& session) {
  const auto& graphql = x.context.ctxGetGraphQLRequest();
  if (!x.api.definition()->GraphQL.Enabled || session.MaxQueryDepth <= 0 || !graphql) {
    return std::nullopt;
  }
  auto operation = graphql->Document ? platform::graphql::SelectOperation(*graphql->Document,
                                                                          graphql->OperationName)
                                     : Fail("the request did not parse");
  if (!operation) {
    log::Get().Error("Error while calculating complexity of GraphQL request: '" +
                     operation.error().message + "'");
    return Outcome::Failed("there was a problem proxying the request", 500);
  }
  if (session.MaxQueryDepth < platform::graphql::OperationDepth(*graphql->Document, **operation)) {
    log::Get().Debug("Complexity of the request is higher than the allowed limit '" +
                     std::to_string(session.MaxQueryDepth) + "'");
    return Outcome::Failed("depth limit exceeded", 403);
  }
  return std::nullopt;
}

}  // namespace

ThrottleSettings ThrottleOf(const user::SessionState& session, const std::string& api_id) {
  return ThrottleOf(session, rl::PickLimit(session, api_id));
}

ThrottleSettings ThrottleOf(const user::SessionState& session, const rl::ChosenLimit& chosen) {
  // The chosen limit carries the session's own settings unless the API's entry has a limit;
  // an API the key does not list has none chosen.
  if (chosen.unknown_api) return {session.ThrottleRetryLimit, session.ThrottleInterval};
  return {chosen.limit.ThrottleRetryLimit, chosen.limit.ThrottleInterval};
}

Outcome RateLimitAndQuotaCheck::ProcessRequest(Exchange& x, const Json& config) {
  if (x.context.Facts().ListIgnored() || !x.context.CheckLimits()) {
    return Outcome::Next();
  }
  const auto& session = x.context.Session();
  if (!session) return Outcome::Failed("Access denied", 403);
  if (auto refused = DepthRefusal(x, *session)) return *refused;
  return Count(x, Turn::kCount, nullptr, config);
}

Outcome RateLimitAndQuotaCheck::Count(Exchange& x, Turn turn, const Outcome* refusal,
                                      const Json& config) {
  const std::string& api_id = x.api.definition()->APIID;
  // A dry run whose verdict is in at once, and lets the request through, is followed by the
  // request counted for real: the next turn of this loop.
  for (;;) {
    switch (turn) {
      case Turn::kCount: {
        // The session the request counts on (perhaps its own copy now) is kept until the
        // verdict.
        const rl::ChosenLimit chosen = rl::PickLimit(*x.context.Session(), api_id);
        const rl::LimitRequest request = RequestOf(x, false, chosen);
        auto verdict = VerdictNow(x, rl::SharedSessionLimiter(), RawStore(x), request);
        if (verdict) return Counted(x, *verdict, config);
        return CountHeld(x, rl::SharedSessionLimiter(), request, x.context.Session(),
                         [this, &config](Exchange& held, rl::LimitVerdict later) {
                           return Counted(held, later, config);
                         });
      }
      case Turn::kDryRun: {
        // The dry run records nothing and charges no quota: the request is counted once, in
        // the turn after it.
        const auto chosen = std::make_shared<const rl::ChosenLimit>(
            rl::PickLimit(*x.context.Session(), api_id));
        const rl::LimitRequest request = RequestOf(x, true, *chosen);
        auto verdict = VerdictNow(x, rl::SharedSessionLimiter(), RawStore(x), request);
        if (!verdict) {
          auto keep = std::make_shared<std::pair<std::shared_ptr<const rl::ChosenLimit>,
                                                 std::shared_ptr<const user::SessionState>>>(
              chosen, x.context.Session());
          return CountHeld(x, rl::SharedSessionLimiter(), request, keep,
                           [this, &config, refusal = *refusal](Exchange& held,
                                                               rl::LimitVerdict later) {
                             if (auto answer = AfterDryRun(held, later, refusal, config)) {
                               return *answer;
                             }
                             return Count(held, Turn::kCount, nullptr, config);
                           });
        }
        if (auto answer = AfterDryRun(x, *verdict, *refusal, config)) return *answer;
        turn = Turn::kCount;
        break;
      }
    }
  }
}

Outcome RateLimitAndQuotaCheck::Counted(Exchange& x, rl::LimitVerdict verdict,
                                        const Json& config) {
  if (verdict.schedule_session_update) x.context.SetSessionUpdateScheduled(true);
  const std::string& key = x.context.AuthToken();
  switch (verdict.reason) {
    case rl::sessionFailNone: {
      const auto& conf = *x.api.spec->GlobalConfig;
      if (conf.Monitor.MonitorUserKeys && monitor_.Enabled(conf)) {
        monitor_.Check(*x.context.Session(), key, conf);
      }
      return Outcome::Next();
    }
    case rl::sessionFailRateLimit:
      return Throttle(x, Refuse(x, verdict.reason, false, key), config);
    default:
      return Refuse(x, verdict.reason, false, key);
  }
}

std::optional<Outcome> RateLimitAndQuotaCheck::AfterDryRun(Exchange& x, rl::LimitVerdict verdict,
                                                           const Outcome& refusal,
                                                           const Json& config) {
  const ThrottleSettings throttle = ThrottleOf(*x.context.Session(), x.api.definition()->APIID);
  log::Get()
      .WithField("middleware", "RateLimitAndQuotaCheck")
      .WithField("func", "ProcessRequest")
      .Debug("after dry-run (reason: '" + rl::FailReasonName(verdict.reason) + "')");
  if (x.context.ThrottleLevel() > throttle.retry_limit) return refusal;
  if (verdict.reason == rl::sessionFailNone) return std::nullopt;  // counted next
  return Throttle(x, refusal, config);
}

Outcome RateLimitAndQuotaCheck::Throttle(Exchange& x, Outcome refusal, const Json& config) {
  const ThrottleSettings throttle = ThrottleOf(*x.context.Session(), x.api.definition()->APIID);
  if (throttle.retry_limit < 1) return refusal;
  x.context.IncThrottleLevel(throttle.retry_limit);
  const auto& session = *x.context.Session();
  const std::string key = session.KeyHashEmpty() ? x.context.AuthToken() : session.KeyHash();
  // The wait holds no thread: the request waits on its I/O thread's loop, and the dry run
  // after it is made there.
  const bool waiting =
      WaitThenRetry(x, key, throttle.interval, [this, &config, refusal](ChainHold& hold) {
        hold.Resume([&](Exchange& held) { return Count(held, Turn::kDryRun, &refusal, config); });
      });
  if (!waiting) {
    log::Get()
        .WithField("middleware", "RateLimitAndQuotaCheck")
        .Warning("Throttled request refused at once: too many requests wait for a retry");
    return refusal;
  }
  return Outcome::Held();
}

}  // namespace orv::gatewaylib::middleware::ratelimit
