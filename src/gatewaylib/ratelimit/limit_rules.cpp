#include "gatewaylib/ratelimit/limit_rules.hpp"

#include <chrono>
#include <cstring>

#include "gatewaylib/config/key_logging.hpp"

namespace orv::gatewaylib::ratelimit {
namespace {

void AppendScope(std::string& out, std::string_view scope) {
  if (scope.empty()) return;
  out.append(scope);
  out.push_back('-');
}

}  // namespace

std::string FailReasonName(unsigned reason) {
  switch (reason) {
    case sessionFailNone:
      return "sessionFailNone";
    case sessionFailRateLimit:
      return "sessionFailRateLimit";
    case sessionFailQuota:
      return "sessionFailQuota";
    default:
      return std::to_string(reason);
  }
}

ChosenLimit PickLimit(const user::SessionState& session, std::string_view api_id) {
  return PickLimit(session, std::string(api_id));
}

ChosenLimit PickLimit(const user::SessionState& session, const std::string& api_id) {
  ChosenLimit chosen;
  bool has_entry_limit = false;
  if (!session.AccessRights.empty()) {
    auto right = session.AccessRights.find(api_id);
    if (right == session.AccessRights.end()) {
      chosen.unknown_api = true;
      return chosen;
    }
    chosen.scope = right->second.AllowanceScope;
    if (right->second.Limit) {
      chosen.limit = *right->second.Limit;
      has_entry_limit = true;
    }
  }
  if (!has_entry_limit) {
    chosen.limit.QuotaMax = session.QuotaMax;
    chosen.limit.QuotaRenewalRate = session.QuotaRenewalRate;
    chosen.limit.QuotaRenews = session.QuotaRenews;
    chosen.limit.Rate = session.Rate;
    chosen.limit.Per = session.Per;
    chosen.limit.ThrottleInterval = session.ThrottleInterval;
    chosen.limit.ThrottleRetryLimit = session.ThrottleRetryLimit;
  }
  return chosen;
}

RateMethod ChooseRateMethod(const config::Config& conf, const user::APILimit& limit,
                            bool enable_rate_limit, std::size_t live_nodes) {
  if (!enable_rate_limit || !(limit.Rate > 0)) return RateMethod::kNone;
  if (conf.EnableSentinelRateLimiter) return RateMethod::kSentinel;
  if (conf.EnableRedisRollingLimiter) return RateMethod::kRedis;
  double threshold = conf.DRLThreshold == 0 ? 5 : conf.DRLThreshold;
  double nodes = static_cast<double>(live_nodes);
  if (live_nodes > 1 && limit.Rate / limit.Per <= nodes * threshold) return RateMethod::kRedis;
  return RateMethod::kDRL;
}

std::string RateLimitKey(std::string_view scope, std::string_view key_hash) {
  std::string key = "rate-limit-";
  AppendScope(key, scope);
  key.append(key_hash);
  return key;
}

std::string QuotaKey(std::string_view scope, std::string_view key_hash) {
  std::string key = "quota-";
  AppendScope(key, scope);
  key.append(key_hash);
  return key;
}

std::string MaskedCounterKey(std::string_view prefix, std::string_view scope,
                             std::string_view key_hash) {
  std::string key(prefix);
  AppendScope(key, scope);
  key.append(config::ObfuscateKey(key_hash));
  return key;
}

BucketName::BucketName(std::string_view key, std::string_view scope,
                       std::string_view last_updated) {
  const std::size_t size =
      key.size() + 1 + (scope.empty() ? 0 : scope.size() + 1) + last_updated.size();
  char* out = inline_;
  if (size > kInline) {
    spilled_ = std::make_unique_for_overwrite<char[]>(size);
    out = spilled_.get();
  }
  data_ = out;
  size_ = size;
  auto put = [&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  };
  put(key);
  *out++ = ':';
  if (!scope.empty()) {
    put(scope);
    *out++ = '-';
  }
  put(last_updated);
}

bool WindowFull(std::int64_t earlier_hits, double rate, bool sentinel) {
  std::int64_t threshold = static_cast<std::int64_t>(rate) - (sentinel ? 2 : 1);
  return earlier_hits > threshold;
}

QuotaJudgement JudgeQuota(const user::APILimit& limit, std::int64_t count, std::int64_t now_unix) {
  if (count - 1 < limit.QuotaMax) return {};
  if (now_unix <= limit.QuotaRenews || limit.QuotaRenewalRate <= 0) return {.exceeded = true};
  return {.reset_counter = true};
}

bool RecordQuota(user::SessionState& session, std::string_view scope, const user::APILimit& limit,
                 std::int64_t count, std::int64_t now_unix) {
  bool new_period = count == 1;
  std::int64_t renews = new_period ? now_unix + limit.QuotaRenewalRate : limit.QuotaRenews;
  std::int64_t remaining = std::max<std::int64_t>(limit.QuotaMax - count, 0);
  for (auto& [api_id, right] : session.AccessRights) {
    if (right.Limit && right.AllowanceScope == scope) {
      right.Limit->QuotaRemaining = remaining;
      right.Limit->QuotaRenews = renews;
    }
  }
  if (scope.empty()) {
    session.QuotaRemaining = remaining;
    session.QuotaRenews = renews;
  }
  return new_period;
}

QuotaStep ApplyQuotaCount(user::SessionState& session, std::string_view scope,
                          const user::APILimit& limit, std::int64_t count, std::int64_t now_unix) {
  QuotaJudgement judged = JudgeQuota(limit, count, now_unix);
  if (judged.exceeded) return {.verdict = {.reason = sessionFailQuota}};
  if (judged.reset_counter) {
    LimiterLog().Debug("Incorrect key expiry setting detected, correcting");
    count = 1;
  }
  bool new_period = RecordQuota(session, scope, limit, count, now_unix);
  return {.verdict = {.schedule_session_update = new_period},
          .delete_counter = judged.reset_counter};
}

log::Entry LimiterLog() { return log::Get().WithField("prefix", "ratelimit"); }

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orv::gatewaylib::ratelimit
