#include "gatewaylib/middleware/ratelimit/rate_limit_and_quota.hpp"

#include <chrono>
#include <thread>

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/ratelimit/count_request.hpp"
#include "gatewaylib/middleware/ratelimit/limit_reply.hpp"
#include "gatewaylib/ratelimit/node_limiter.hpp"
#include "gatewaylib/spec/url_status.hpp"
#include "platform/graphql/query_depth.hpp"

namespace orv::gatewaylib::middleware::ratelimit {
namespace {

namespace rl = gatewaylib::ratelimit;

rl::LimitRequest RequestOf(const Exchange& x, bool dry_run) {
  const auto& d = *x.api.definition();
  const auto& session = x.context.Session();
  return {.session = session.get(),
          .key = x.context.AuthToken(),
          .key_hash = session->KeyHash(),
          .api_id = d.APIID,
          .enable_rate_limit = !d.DisableRateLimit,
          .enable_quota = !d.DisableQuota,
          .dry_run = dry_run};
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
  Result<int> depth =
      graphql->Document ? platform::graphql::QueryDepth(*graphql->Document, graphql->OperationName)
                        : Fail("the request did not parse");
  if (!depth) {
    log::Get().Error("Error while calculating complexity of GraphQL request: '" +
                     depth.error().message + "'");
    return Outcome::Failed("there was a problem proxying the request", 500);
  }
  if (session.MaxQueryDepth < *depth) {
    log::Get().Debug("Complexity of the request is higher than the allowed limit '" +
                     std::to_string(session.MaxQueryDepth) + "'");
    return Outcome::Failed("depth limit exceeded", 403);
  }
  return std::nullopt;
}

}  // namespace

ThrottleSettings ThrottleOf(const user::SessionState& session, const std::string& api_id) {
  ThrottleSettings throttle{session.ThrottleRetryLimit, session.ThrottleInterval};
  auto entry = session.AccessRights.find(api_id);
  if (entry != session.AccessRights.end() && entry->second.Limit) {
    throttle = {entry->second.Limit->ThrottleRetryLimit, entry->second.Limit->ThrottleInterval};
  }
  return throttle;
}

Outcome RateLimitAndQuotaCheck::ProcessRequest(Exchange& x, const Json& config) {
  if (x.context.request_status == spec::status::kStatusOkAndIgnore || !x.context.CheckLimits()) {
    return Outcome::Next();
  }
  const auto& session = x.context.Session();
  if (!session) return Outcome::Failed("Access denied", 403);
  if (auto refused = DepthRefusal(x, *session)) return *refused;
  // Retries wait between tries: a worker's business.
  if (!x.may_block && ThrottleOf(*session, x.api.definition()->APIID).retry_limit > 0) {
    return Outcome::WouldBlock();
  }
  return CountRequest(x, rl::SharedSessionLimiter(), RawStore(x), RequestOf(x, false), session,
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
  if (throttle.retry_limit < 1 || !x.may_block) return refusal;
  for (;;) {
    x.context.IncThrottleLevel(throttle.retry_limit);
    std::this_thread::sleep_for(std::chrono::duration<double>(throttle.interval));
    // The dry run records nothing and charges no quota: the request is counted once, when
    // the step runs again for it.
    auto& limiter = rl::SharedSessionLimiter();
    const auto& conf = *x.api.spec->GlobalConfig;
    storage::Handler* store = RawStore(x);
    rl::LimitVerdict dry =
        store ? limiter.ForwardMessage(RequestOf(x, true), *store, conf)
              : limiter.DecideInMemory(RequestOf(x, true), conf).value_or(rl::LimitVerdict{});
    log::Get()
        .WithField("middleware", "RateLimitAndQuotaCheck")
        .WithField("func", "ProcessRequest")
        .Debug("after dry-run (reason: '" + rl::FailReasonName(dry.reason) + "')");
    if (x.context.ThrottleLevel() > throttle.retry_limit) return refusal;
    if (dry.reason == rl::sessionFailNone) return ProcessRequest(x, config);
  }
}

}  // namespace orv::gatewaylib::middleware::ratelimit
