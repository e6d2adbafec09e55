#include "gatewaylib/middleware/ratelimit/rate_limit_and_quota.hpp"

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/ratelimit/count_request.hpp"
#include "gatewaylib/middleware/ratelimit/limit_reply.hpp"
#include "gatewaylib/middleware/ratelimit/throttle_wait.hpp"
#include "gatewaylib/ratelimit/node_limiter.hpp"
#include "gatewaylib/spec/url_status.hpp"
#include "platform/graphql/operation.hpp"

namespace orv::gatewaylib::middleware::ratelimit {
namespace {

namespace rl = gatewaylib::ratelimit;

// The limiter writes the quota it counts (and the legacy allowance) into the session: the
// request's own copy then, made only when it will (the session is otherwise shared with the
// node's session cache, and the limiter only reads it).
user::SessionState& SessionToCount(Exchange& x, bool dry_run, const rl::ChosenLimit& chosen) {
  const auto& session = x.context.Session();
  const bool writes =
      !x.api.definition()->DisableQuota && !dry_run &&
      (x.api.spec->GlobalConfig->LegacyEnableAllowanceCountdown || rl::QuotaOn(chosen.limit));
  if (writes) return x.context.MutableSession();
  return const_cast<user::SessionState&>(*session);
}

// The request to count, with `chosen` (the limit of the session for the API, which must live
// until it is counted).
rl::LimitRequest RequestOf(Exchange& x, bool dry_run, const rl::ChosenLimit& chosen) {
  const auto& d = *x.api.definition();
  user::SessionState& session = SessionToCount(x, dry_run, chosen);
  return {.session = &session,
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
  const rl::ChosenLimit chosen = rl::PickLimit(*session, x.api.definition()->APIID);
  // The session the request counts on (perhaps its own copy now) is kept until the verdict.
  const rl::LimitRequest request = RequestOf(x, false, chosen);
  return CountRequest(x, rl::SharedSessionLimiter(), RawStore(x), request, x.context.Session(),
                      [this, &config](Exchange& held, rl::LimitVerdict verdict) {
                        return Judge(held, verdict, config);
                      });
}

Outcome RateLimitAndQuotaCheck::Judge(Exchange& x, rl::LimitVerdict verdict, const Json& config) {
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
      return Retry(x, Refuse(x, verdict.reason, false, key), config);
    default:
      return Refuse(x, verdict.reason, false, key);
  }
}

Outcome RateLimitAndQuotaCheck::Retry(Exchange& x, Outcome refusal, const Json& config) {
  const ThrottleSettings throttle = ThrottleOf(*x.context.Session(), x.api.definition()->APIID);
  if (throttle.retry_limit < 1) return refusal;
  x.context.IncThrottleLevel(throttle.retry_limit);
  const auto& session = *x.context.Session();
  const std::string key = session.KeyHashEmpty() ? x.context.AuthToken() : session.KeyHash();
  // The wait holds no thread: the request waits on its I/O thread's loop, and the dry run
  // after it is made there.
  const bool waiting =
      WaitThenRetry(x, key, throttle.interval, [this, &config, refusal](ChainHold& hold) {
        hold.Resume([&](Exchange& held) { return AfterWait(held, refusal, config); });
      });
  if (!waiting) {
    log::Get()
        .WithField("middleware", "RateLimitAndQuotaCheck")
        .Warning("Throttled request refused at once: too many requests wait for a retry");
    return refusal;
  }
  return Outcome::Held();
}

Outcome RateLimitAndQuotaCheck::AfterWait(Exchange& x, Outcome refusal, const Json& config) {
  const ThrottleSettings throttle = ThrottleOf(*x.context.Session(), x.api.definition()->APIID);
  // The dry run records nothing and charges no quota: the request is counted once, when
  // the step runs again for it.
  const auto chosen = std::make_shared<const rl::ChosenLimit>(
      rl::PickLimit(*x.context.Session(), x.api.definition()->APIID));
  const rl::LimitRequest request = RequestOf(x, true, *chosen);
  storage::Handler* store = RawStore(x);
  auto keep = std::make_shared<std::pair<std::shared_ptr<const rl::ChosenLimit>,
                                         std::shared_ptr<const user::SessionState>>>(
      chosen, x.context.Session());
  return CountRequest(
      x, rl::SharedSessionLimiter(), store, request, keep,
      [this, &config, refusal, throttle](Exchange& held, rl::LimitVerdict dry) {
        log::Get()
            .WithField("middleware", "RateLimitAndQuotaCheck")
            .WithField("func", "ProcessRequest")
            .Debug("after dry-run (reason: '" + rl::FailReasonName(dry.reason) + "')");
        if (held.context.ThrottleLevel() > throttle.retry_limit) return refusal;
        if (dry.reason == rl::sessionFailNone) return ProcessRequest(held, config);
        return Retry(held, refusal, config);
      });
}

}  // namespace orv::gatewaylib::middleware::ratelimit
