// The session limiter's non-blocking way: the same steps as the blocking one, sent on the I/O
// thread's pipelined connection, each step's replies taken up in its completion.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "gatewaylib/ratelimit/session_limiter.hpp"
#include "gatewaylib/storage/rolling_window.hpp"
#include "platform/redis/pipelined_connection.hpp"

namespace orv::gatewaylib::ratelimit {
namespace {

using platform::redis::Command;
using platform::redis::PipelinedConnection;
using platform::redis::Reply;

// Commands whose replies nobody waits for (the marker, a counter's expiry or deletion); they
// still go out in order on the connection, before anything sent later.
class Unawaited final : public PipelinedConnection::Waiter {
 public:
  static void Send(PipelinedConnection& connection, Command command) {
    auto self = std::make_shared<Unawaited>();
    connection.Send(std::span<const Command>(&command, 1), std::span<Reply>(&self->reply_, 1),
                    self);
  }
  void Replied(Status) override {}

 private:
  Reply reply_;
};

// One request's trip through the counters.
class PendingLimit final : public PipelinedConnection::Waiter,
                           public std::enable_shared_from_this<PendingLimit> {
 public:
  PendingLimit(const LimitRequest& request, const config::Config& conf, SessionLimiter::Plan plan,
               PipelinedConnection& connection, SessionLimiter::Completion done)
      : request_(request),
        legacy_countdown_(conf.LegacyEnableAllowanceCountdown),
        transaction_(!conf.EnableNonTransactionalRateLimiter),
        plan_(std::move(plan)),
        connection_(connection),
        done_(std::move(done)),
        key_(request.key),
        key_hash_(request.key_hash),
        api_id_(request.api_id) {
    // The request's texts and its chosen limit are the caller's; the copies outlive its call.
    request_.key = key_;
    request_.key_hash = key_hash_;
    request_.api_id = api_id_;
    request_.chosen = &plan_.chosen;
  }

  void Replied(Status status) override {
    if (stage_ == Stage::kWindow) return WindowReplied(status);
    QuotaReplied(status);
  }

  void SendWindow() {
    stage_ = Stage::kWindow;
    bool sentinel = plan_.method == RateMethod::kSentinel;
    bool transaction = transaction_;
    std::vector<Command> commands;
    if (sentinel) commands.push_back({"GET", plan_.rate_key + std::string(kBlockedSuffix)});
    // A sentinel's dry run reads the marker alone: its window would go unused.
    if (!(sentinel && request_.dry_run)) {
      static const std::string kNow = "-1";
      // The count alone comes back: the members stay in the set for the other readers.
      auto window = storage::RollingWindowCommands(plan_.rate_key, plan_.per,
                                                   request_.dry_run ? nullptr : &kNow,
                                                   storage::WindowNowNanos(),
                                                   storage::WindowRead::kCount);
      window_at_ = commands.size();
      if (transaction) commands.push_back({"MULTI"});
      for (auto& command : window) commands.push_back(std::move(command));
      if (transaction) commands.push_back({"EXEC"});
      window_commands_ = window.size();
    }
    replies_.assign(commands.size(), Reply{});
    connection_.Send(commands, replies_, shared_from_this());
  }

  // The hits the window held before this request; 0 when they cannot be read (a window that
  // cannot be read never limits).
  std::int64_t EarlierHits(const Status& status) const {
    if (!status || window_commands_ == 0) return 0;
    const Reply* count = nullptr;
    if (transaction_) {
      const Reply& exec = replies_[window_at_ + window_commands_ + 1];
      if (!exec.IsArray() || exec.elements.size() <= storage::kRollingWindowRangeReply) return 0;
      count = &exec.elements[storage::kRollingWindowRangeReply];
    } else {
      count = &replies_[window_at_ + storage::kRollingWindowRangeReply];
    }
    return count->IsInteger() ? count->integer : 0;
  }

  void WindowReplied(const Status& status) {
    if (!status) LimiterLog().WithError(status.error().message).Error("Multi command failed");
    std::int64_t hits = EarlierHits(status);
    const double rate = plan_.chosen.limit.Rate;
    if (plan_.method == RateMethod::kSentinel) {
      bool blocked = status && !replies_[0].IsNil() && !replies_[0].IsError();
      if (!request_.dry_run && WindowFull(hits, rate, true)) {
        Command marker = {"SET", plan_.rate_key + std::string(kBlockedSuffix), "1"};
        if (plan_.per > 0) {
          marker.push_back("EX");
          marker.push_back(std::to_string(plan_.per));
        }
        Unawaited::Send(connection_, std::move(marker));
      }
      if (blocked) return Finish({.reason = sessionFailRateLimit});
    } else if (WindowFull(hits, rate, false)) {
      return Finish({.reason = sessionFailRateLimit});
    }
    if (!SessionLimiter::QuotaToCount(request_, legacy_countdown_, plan_.chosen)) return Finish({});
    SendQuota();
  }

  void SendQuota() {
    stage_ = Stage::kQuota;
    quota_key_ = QuotaKey(plan_.chosen.scope, request_.key_hash);
    replies_.assign(1, Reply{});
    Command incr = {"INCR", quota_key_};
    connection_.Send(std::span<const Command>(&incr, 1), replies_, shared_from_this());
  }

 private:
  enum class Stage { kWindow, kQuota };

  void QuotaReplied(const Status& status) {
    std::int64_t count = 0;  // an unreachable counter never refuses
    if (!status) {
      LimiterLog().Error("Error trying to increment value:" + status.error().message);
    } else if (replies_[0].IsInteger()) {
      count = replies_[0].integer;
    }
    const user::APILimit& limit = plan_.chosen.limit;
    if (count == 1 && limit.QuotaRenewalRate > 0) {
      Unawaited::Send(connection_, {"EXPIRE", quota_key_, std::to_string(limit.QuotaRenewalRate)});
    }
    QuotaStep step =
        ApplyQuotaCount(*request_.counted, plan_.chosen.scope, limit, count, NowUnix());
    if (step.delete_counter) Unawaited::Send(connection_, {"DEL", quota_key_});
    Finish(step.verdict);
  }

  void Finish(LimitVerdict verdict) {
    auto done = std::move(done_);
    done(verdict);
  }

  LimitRequest request_;
  bool legacy_countdown_ = false;
  bool transaction_ = true;
  SessionLimiter::Plan plan_;
  PipelinedConnection& connection_;
  SessionLimiter::Completion done_;
  std::string key_;
  std::string key_hash_;
  std::string api_id_;
  std::string quota_key_;
  Stage stage_ = Stage::kWindow;
  std::vector<Reply> replies_;
  std::size_t window_at_ = 0;
  std::size_t window_commands_ = 0;
};

}  // namespace

std::optional<LimitVerdict> SessionLimiter::ForwardMessage(const LimitRequest& request,
                                                           PipelinedConnection& connection,
                                                           const config::Config& conf,
                                                           Completion done) {
  Plan plan;
  if (auto decided = Prepare(request, conf, plan)) return *decided;
  bool window = plan.method == RateMethod::kSentinel || plan.method == RateMethod::kRedis;
  // Without a window and without a quota counter to count, decided now.
  if (!window && !QuotaToCount(request, conf.LegacyEnableAllowanceCountdown, plan.chosen)) {
    return LimitVerdict{};
  }
  auto pending =
      std::make_shared<PendingLimit>(request, conf, std::move(plan), connection, std::move(done));
  if (window) {
    pending->SendWindow();
  } else {
    pending->SendQuota();
  }
  return std::nullopt;
}

}  // namespace orv::gatewaylib::ratelimit
