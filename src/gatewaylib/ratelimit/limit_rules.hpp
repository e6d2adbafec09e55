#pragma once
// The decisions of the session limiter that do not depend on how the counters are reached
// (blocking store or event-loop connection): which limit applies, which rate method, the
// counter keys, when a window is full and what a quota count means for the session.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::ratelimit {

// Why a request is refused; 0 lets it on. Printed by name, other values as their number.
enum SessionFailReason : unsigned {
  sessionFailNone = 0,
  sessionFailRateLimit = 1,
  sessionFailQuota = 2,
};
std::string FailReasonName(unsigned reason);

// The limit that applies to a request and the allowance scope its counters share.
struct ChosenLimit {
  user::APILimit limit;
  std::string scope;
  bool unknown_api = false;  // the key's access rights do not list the API
};
// The API entry's limit and scope when the session lists APIs (its own limits when the entry
// has none), the session's own limits otherwise.
ChosenLimit PickLimit(const user::SessionState& session, const std::string& api_id);
ChosenLimit PickLimit(const user::SessionState& session, std::string_view api_id);

enum class RateMethod { kNone, kSentinel, kRedis, kDRL };
// The sentinel or the Redis window when configured; otherwise the Redis window for a cluster
// of several nodes whose per-second rate stays within nodes x drl_threshold (5 when 0), the
// in-memory limiter else. kNone when the rate limit is off or the rate is not above 0.
RateMethod ChooseRateMethod(const config::Config& conf, const user::APILimit& limit,
                            bool enable_rate_limit, std::size_t live_nodes);

// "rate-limit-" + [scope "-"] + hash, and its blocked marker (+ ".BLOCKED").
std::string RateLimitKey(std::string_view scope, std::string_view key_hash);
inline constexpr std::string_view kBlockedSuffix = ".BLOCKED";
// "quota-" + [scope "-"] + hash.
std::string QuotaKey(std::string_view scope, std::string_view key_hash);
// A counter's name as logs show it: the hash (the key itself when keys are not hashed)
// masked like a key.
std::string MaskedCounterKey(std::string_view prefix, std::string_view scope,
                             std::string_view key_hash);
// The in-memory bucket's name, key ":" [scope "-"] last_updated, built where it stands: no
// allocation unless it is longer than kInline.
class BucketName {
 public:
  BucketName(std::string_view key, std::string_view scope, std::string_view last_updated);
  BucketName(const BucketName&) = delete;
  BucketName& operator=(const BucketName&) = delete;
  std::string_view Text() const { return {data_, size_}; }

 private:
  static constexpr std::size_t kInline = 256;
  char inline_[kInline];
  std::unique_ptr<char[]> spilled_;
  const char* data_ = inline_;
  std::size_t size_ = 0;
};

// Whether `earlier_hits` in the window make this request one too many: above rate - 1, or
// rate - 2 in sentinel mode (the marker is read before the window is written).
bool WindowFull(std::int64_t earlier_hits, double rate, bool sentinel);

// What a quota count means. `count`: the counter after this request.
struct QuotaJudgement {
  bool exceeded = false;
  // The period is over but the counter did not expire: delete it, the request starts anew.
  bool reset_counter = false;
};
QuotaJudgement JudgeQuota(const user::APILimit& limit, std::int64_t count, std::int64_t now_unix);

// Writes the remaining quota and its renewal into the session's entries of the scope (and the
// session's own fields for the empty scope); true when a new period began, so the session
// must be written back.
bool RecordQuota(user::SessionState& session, std::string_view scope, const user::APILimit& limit,
                 std::int64_t count, std::int64_t now_unix);

// Whether the quota of the limit is on (quota_max neither -1 nor 0).
inline bool QuotaOn(const user::APILimit& limit) {
  return limit.QuotaMax != -1 && limit.QuotaMax != 0;
}

struct LimitVerdict {
  SessionFailReason reason = sessionFailNone;
  // A new quota period began: the session's renewal changed and should be written back at
  // the end of the request.
  bool schedule_session_update = false;
};

// What a counted quota step decides: the verdict, and whether the counter must be deleted
// (a period that is over while its counter did not expire).
struct QuotaStep {
  LimitVerdict verdict;
  bool delete_counter = false;
};
QuotaStep ApplyQuotaCount(user::SessionState& session, std::string_view scope,
                          const user::APILimit& limit, std::int64_t count, std::int64_t now_unix);

std::int64_t NowUnix();

// The limiter's log entry (prefix "ratelimit").
log::Entry LimiterLog();

}  // namespace orv::gatewaylib::ratelimit
