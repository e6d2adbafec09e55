/*
 * Decides a request in a fixed order: an API the key does not list is refused, then the rate limit
 * is judged, and a request that passes it goes on to the quota. Prepare picks the limit and the
 * method and settles what memory alone can; ForwardMessage asks the store for the rest.
 * DecideInMemory applies the same rules without a store and steps back before changing anything
 * when a counter is needed. The in-memory buckets are made on first use and shared by the threads
 * that call one limiter.
 */
#include "gatewaylib/ratelimit/session_limiter.hpp"

#include "gatewaylib/config/key_logging.hpp"

namespace orv::gatewaylib::ratelimit {

SessionLimiter::SessionLimiter(std::shared_ptr<DRL> drl) : drl_(std::move(drl)) {}

BucketStorage& SessionLimiter::Buckets() {
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the finished storage and skips call_once.
  if (BucketStorage* made = buckets_made_.load(std::memory_order_acquire)) return *made;
  std::call_once(buckets_once_, [this] {
    buckets_ = std::make_unique<BucketStorage>();
    buckets_made_.store(buckets_.get(), std::memory_order_release);
  });
  return *buckets_;
}

bool SessionLimiter::LimitDRL(const user::SessionState& session, std::string_view key,
                              std::string_view scope, const user::APILimit& limit, bool dry_run) {
  // A token value never computed (no report yet) counts as a single node's.
  std::int64_t token = drl_ ? drl_->CurrentTokenValue() : 0;
  if (token <= 0) token = DRL::kRequestTokenValue;
  auto capacity = static_cast<std::uint64_t>(DRL::kRequestTokenValue * limit.Rate);
  // A bucket smaller than one request's cost would refuse everything. With a token value of 300
  // and a rate of 2, the capacity of 200 is raised to 300, so one request per period still passes.
  if (capacity < static_cast<std::uint64_t>(token)) capacity = static_cast<std::uint64_t>(token);
  auto period = std::chrono::seconds(static_cast<std::int64_t>(limit.Per));
  // LastUpdated is part of the name, so a changed session starts with a fresh bucket.
  const BucketName name(key, scope, session.LastUpdated);
  if (dry_run) {
    BucketState state = Buckets().Peek(name.Text(), capacity, period);
    // An empty bucket limits just until its reset time; once that has passed, the next real
    // request would start a new period.
    return state.Remaining == 0 && CacheClock::now() < state.Reset;
  }
  return !Buckets().Spend(name.Text(), capacity, period, static_cast<std::uint64_t>(token));
}

// The result refers to the caller's pick or into `picked`, so `picked` must outlive its use.
const ChosenLimit& SessionLimiter::LimitOf(const LimitRequest& request,
                                           std::optional<ChosenLimit>& picked) {
  if (request.chosen) return *request.chosen;
  return picked.emplace(PickLimit(*request.session, request.api_id));
}

std::optional<LimitVerdict> SessionLimiter::RefusedInMemory(const LimitRequest& request,
                                                            const ChosenLimit& chosen,
                                                            RateMethod method) {
  if (chosen.unknown_api) {
    LimiterLog().WithField("apiID", std::string(request.api_id)).Debug("[RATE] unexpected apiID");
    return LimitVerdict{.reason = sessionFailRateLimit};
  }
  // A real request spends its tokens here, so this must run once per request.
  if (method == RateMethod::kDRL &&
      LimitDRL(*request.session, request.key, chosen.scope, chosen.limit, request.dry_run)) {
    return LimitVerdict{.reason = sessionFailRateLimit};
  }
  return std::nullopt;
}

std::optional<LimitVerdict> SessionLimiter::Prepare(const LimitRequest& request,
                                                    const config::Config& conf, Plan& plan) {
  plan.chosen = request.chosen ? *request.chosen : PickLimit(*request.session, request.api_id);
  return PrepareChosen(request, conf, plan);
}

std::optional<LimitVerdict> SessionLimiter::PrepareChosen(const LimitRequest& request,
                                                          const config::Config& conf, Plan& plan) {
  // For an unknown API the method stays at the plan's default, and RefusedInMemory turns the
  // request away next.
  if (!plan.chosen.unknown_api) {
    plan.method = ChooseRateMethod(conf, plan.chosen.limit, request.enable_rate_limit, LiveNodes());
  }
  if (auto refused = RefusedInMemory(request, plan.chosen, plan.method)) return refused;
  if (plan.method != RateMethod::kSentinel && plan.method != RateMethod::kRedis) {
    return std::nullopt;
  }
  plan.rate_key = RateLimitKey(plan.chosen.scope, request.key_hash);
  plan.per = static_cast<std::int64_t>(plan.chosen.limit.Per);
  // Tested first so that the masked strings are not built when debug logging is off.
  if (log::Get().Enabled(log::Level::Debug)) {
    auto log = LimiterLog();
    log.Debug("[RATELIMIT] Inbound raw key is: " + config::ObfuscateKey(request.key));
    log.Debug("[RATELIMIT] Rate limiter key is: " +
              MaskedCounterKey("rate-limit-", plan.chosen.scope, request.key_hash));
  }
  return std::nullopt;
}

bool SessionLimiter::QuotaToCount(const LimitRequest& request, bool legacy_countdown,
                                  const ChosenLimit& chosen) {
  if (!request.enable_quota || request.dry_run) return false;
  // Counted down before the quota is looked at, so a key without a quota loses one too; `counted`
  // must be set whenever the countdown is on.
  if (legacy_countdown) request.counted->Allowance -= 1;
  if (!QuotaOn(chosen.limit)) return false;
  if (log::Get().Enabled(log::Level::Debug)) {
    auto log = LimiterLog();
    log.Debug("[QUOTA] Quota limiter key is: " +
              MaskedCounterKey("quota-", chosen.scope, request.key_hash));
    log.Debug("Renewing with TTL: " + std::to_string(chosen.limit.QuotaRenewalRate));
  }
  return true;
}

std::optional<LimitVerdict> SessionLimiter::DecideInMemory(const LimitRequest& request,
                                                           const config::Config& conf) {
  std::optional<ChosenLimit> picked;
  const ChosenLimit& chosen = LimitOf(request, picked);
  RateMethod method = RateMethod::kNone;
  if (!chosen.unknown_api) {
    method = ChooseRateMethod(conf, chosen.limit, request.enable_rate_limit, LiveNodes());
    // This return and the next come before RefusedInMemory, which spends tokens. A caller that
    // gets nullopt goes on to ForwardMessage, and the request would otherwise be charged twice.
    if (method == RateMethod::kSentinel || method == RateMethod::kRedis) return std::nullopt;
    if (request.enable_quota && !request.dry_run && QuotaOn(chosen.limit)) return std::nullopt;
  }
  // An unknown API skipped the quota test above but is refused here. A request that gets past has
  // no quota to charge, so the call below serves the legacy allowance alone.
  if (auto refused = RefusedInMemory(request, chosen, method)) return refused;
  (void)QuotaToCount(request, conf.LegacyEnableAllowanceCountdown, chosen);
  return LimitVerdict{};
}

LimitVerdict SessionLimiter::ForwardMessage(const LimitRequest& request, storage::Handler& store,
                                            const config::Config& conf) {
  Plan plan;
  if (auto decided = Prepare(request, conf, plan)) return *decided;
  const user::APILimit& limit = plan.chosen.limit;
  bool pipeline = conf.EnableNonTransactionalRateLimiter;
  if (plan.method == RateMethod::kSentinel) {
    // The marker as it was before this request decides; the window is written after.
    std::string marker = plan.rate_key + std::string(kBlockedSuffix);
    bool blocked = store.GetRawKey(marker).has_value();
    if (!request.dry_run) {
      // Written even when `blocked` is already true, and an overflow sets the marker's expiry
      // anew, so a client that keeps sending stays blocked.
      auto hits = store.SetRollingWindow(plan.rate_key, plan.per, "-1", pipeline);
      if (WindowFull(hits.count, limit.Rate, true)) (void)store.SetRawKey(marker, "1", plan.per);
    }
    if (blocked) return {.reason = sessionFailRateLimit};
  } else if (plan.method == RateMethod::kRedis) {
    auto hits = request.dry_run ? store.GetRollingWindow(plan.rate_key, plan.per, pipeline)
                                : store.SetRollingWindow(plan.rate_key, plan.per, "-1", pipeline);
    // The hit is already in the window by now, but the return comes before the quota, so a
    // rate-limited request costs none.
    if (WindowFull(hits.count, limit.Rate, false)) return {.reason = sessionFailRateLimit};
  }

  if (!QuotaToCount(request, conf.LegacyEnableAllowanceCountdown, plan.chosen)) return {};
  std::string quota_key = QuotaKey(plan.chosen.scope, request.key_hash);
  // Counts first and judges the new value, so concurrent requests get different counts; one
  // refused for its quota stays counted.
  std::int64_t count = store.IncrememntWithExpire(quota_key, limit.QuotaRenewalRate);
  QuotaStep step = ApplyQuotaCount(*request.counted, plan.chosen.scope, limit, count, NowUnix());
  // Set when the period is over but its counter had not expired: without the delete, later
  // requests would go on counting from the old total.
  if (step.delete_counter) store.DeleteRawKey(quota_key);
  return step.verdict;
}

}  // namespace orv::gatewaylib::ratelimit
