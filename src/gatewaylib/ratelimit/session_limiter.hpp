#pragma once
// The session limiter: whether one request of a key (or of an organisation, or of a whole API)
// goes past its rate limit or its quota, counting the request. The rate limit is a Redis
// rolling window ("rate-limit-" + [scope-] + hash, a sorted set written in MULTI), the same
// window judged by a blocked marker (the sentinel, + ".BLOCKED"), or the in-memory distributed
// limiter; the quota is a Redis counter ("quota-" + [scope-] + hash) that renews by expiry.
//
// Two ways in, with the same rules:
//   - blocking, over a storage Handler (cluster, sentinel, TLS, worker threads):
//       LimitVerdict v = limiter.ForwardMessage(request, store, conf);
//   - non-blocking, on the I/O thread that runs a PipelinedConnection to a plain Redis node:
//       auto now = limiter.ForwardMessage(request, connection, conf, [](LimitVerdict v) {...});
//     `now` holds the verdict when no counter had to be asked (the in-memory limiter only, or
//     nothing to limit); otherwise the completion runs later on that thread, once (never when
//     the connection is destroyed first: it lets its waiters go uncalled).
//
// A dry run checks the rate limit without recording the request and charges no quota: a
// throttled request that waits and checks again is counted once, when it runs for real.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/ratelimit/drl.hpp"
#include "gatewaylib/ratelimit/leaky_bucket.hpp"
#include "gatewaylib/ratelimit/limit_rules.hpp"
#include "gatewaylib/storage/handler.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::platform::redis {
class PipelinedConnection;
}

namespace orv::gatewaylib::ratelimit {

struct LimitRequest {
  // The key's session, whose limits are read. On the non-blocking path it must live until the
  // completion has run (the request's context holds it).
  const user::SessionState* session = nullptr;
  // Where a counted request's quota fields (and the legacy allowance) are written: a session
  // of the caller's own, never one shared with others. Needed unless the request counts no
  // quota (enable_quota off, a dry run, neither a quota nor the legacy allowance countdown).
  user::SessionState* counted = nullptr;
  std::string_view key;       // the key as the caller knows it (logged masked only)
  std::string_view key_hash;  // the session's key hash: the counters' names
  std::string_view api_id;
  bool enable_rate_limit = true;
  bool enable_quota = true;
  bool dry_run = false;
  // PickLimit(*session, api_id) when the caller has it already (it must live until the call
  // returns); null: the limiter picks the limit itself.
  const ChosenLimit* chosen = nullptr;
};

class SessionLimiter {
 public:
  using Completion = std::function<void(LimitVerdict)>;

  // `drl`: the node's distributed limiter (its live nodes and token value); null counts as a
  // single node that has not reported yet.
  explicit SessionLimiter(std::shared_ptr<DRL> drl = nullptr);

  LimitVerdict ForwardMessage(const LimitRequest& request, storage::Handler& store,
                              const config::Config& conf);
  std::optional<LimitVerdict> ForwardMessage(const LimitRequest& request,
                                             platform::redis::PipelinedConnection& connection,
                                             const config::Config& conf, Completion done);

  // The verdict when no Redis counter is to be asked (nothing to limit, the in-memory limiter
  // alone, an API the key does not list); nullopt, with nothing changed, when one is. What a
  // caller on an I/O thread asks before it holds the request for a counter.
  std::optional<LimitVerdict> DecideInMemory(const LimitRequest& request,
                                             const config::Config& conf);

  const std::shared_ptr<DRL>& drl() const { return drl_; }

  // What both ways decide before asking a counter: the limit, the rate method and the keys.
  struct Plan {
    ChosenLimit chosen;
    RateMethod method = RateMethod::kNone;
    std::string rate_key;
    std::int64_t per = 0;  // the window in whole seconds
  };
  // The plan, or the verdict when the request is decided without a counter (an API the key
  // does not list; the in-memory limiter refusing).
  std::optional<LimitVerdict> Prepare(const LimitRequest& request, const config::Config& conf,
                                      Plan& plan);
  // Prepare for a plan whose limit is chosen already.
  std::optional<LimitVerdict> PrepareChosen(const LimitRequest& request, const config::Config& conf,
                                            Plan& plan);
  // After the rate limit passed: whether a quota counter is to be counted (the legacy
  // allowance counted down first when configured).
  static bool QuotaToCount(const LimitRequest& request, bool legacy_countdown,
                           const ChosenLimit& chosen);

  // The in-memory check: true when limited.
  bool LimitDRL(const user::SessionState& session, std::string_view key, std::string_view scope,
                const user::APILimit& limit, bool dry_run);

 private:
  BucketStorage& Buckets();
  // The limit of the request: the caller's pick, or `picked` filled.
  static const ChosenLimit& LimitOf(const LimitRequest& request,
                                    std::optional<ChosenLimit>& picked);
  // What is decided without a counter: a refusal for an API the key does not list, or when
  // the method is the in-memory limiter and it refuses.
  std::optional<LimitVerdict> RefusedInMemory(const LimitRequest& request,
                                              const ChosenLimit& chosen, RateMethod method);
  std::size_t LiveNodes() const { return drl_ ? drl_->ServerCount() : 0; }

  std::shared_ptr<DRL> drl_;
  std::once_flag buckets_once_;
  std::unique_ptr<BucketStorage> buckets_;
  std::atomic<BucketStorage*> buckets_made_{nullptr};  // buckets_ once made: read without a lock
};

}  // namespace orv::gatewaylib::ratelimit
