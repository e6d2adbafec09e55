#include "gatewaylib/ratelimit/quota_monitor.hpp"

#include <atomic>

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/ratelimit/limit_rules.hpp"

namespace orv::gatewaylib::ratelimit {
namespace {

std::atomic<std::shared_ptr<events::OrvEventHandler>>& MonitoringHandlerSlot() {
  static std::atomic<std::shared_ptr<events::OrvEventHandler>> slot;
  return slot;
}

}  // namespace

void SetMonitoringHandler(std::shared_ptr<events::OrvEventHandler> handler) {
  MonitoringHandlerSlot().store(std::move(handler));
}

std::shared_ptr<events::OrvEventHandler> MonitoringHandler() {
  return MonitoringHandlerSlot().load();
}

void Monitor::Check(const user::SessionState& session, std::string_view key,
                    const config::Config& conf) const {
  if (!Enabled(conf)) return;
  if (CheckLimit(session, key, session.QuotaMax, session.QuotaRemaining, session.QuotaRenews,
                 conf)) {
    return;
  }
  for (const auto& [api_id, right] : session.AccessRights) {
    if (!right.Limit) continue;
    const user::APILimit& limit = *right.Limit;
    if (CheckLimit(session, key, limit.QuotaMax, limit.QuotaRemaining, limit.QuotaRenews, conf)) {
      return;
    }
  }
}

bool Monitor::CheckLimit(const user::SessionState& session, std::string_view key,
                         std::int64_t quota_max, std::int64_t quota_remaining,
                         std::int64_t quota_renews, const config::Config& conf) const {
  if (quota_max <= 0) return false;
  double usage =
      static_cast<double>(quota_max - quota_remaining) / static_cast<double>(quota_max) * 100.0;
  auto log = LimiterLog();
  log.Debug("Perc is: " + std::to_string(usage));
  if (NowUnix() > quota_renews) {
    log.Debug("Renewal date is in the past, skipping");
    return false;
  }
  double global = conf.Monitor.GlobalTriggerLimit;
  if (global > 0 && usage >= global) {
    log.Info("Firing...");
    Fire(session, key, global, usage);
    return true;
  }
  for (double limit : session.Monitor.TriggerLimits) {
    if (usage >= limit && limit != global) {
      log.Info("Firing...");
      Fire(session, key, limit, usage);
      return true;
    }
  }
  return false;
}

void Monitor::Fire(const user::SessionState& session, std::string_view key, double trigger_limit,
                   double usage_percentage) const {
  events::EventTriggerExceededMeta meta;
  meta.Default.Message = std::string(kTriggerMessage);
  meta.OrgID = session.OrgID;
  meta.Key = config::ObfuscateKey(key);
  meta.TriggerLimit = static_cast<std::int64_t>(trigger_limit);
  meta.UsagePercentage = static_cast<std::int64_t>(usage_percentage);
  auto handler = MonitoringHandler();
  if (!handler) {
    LimiterLog().Warning("Quota trigger reached, but no monitoring handler is set");
    return;
  }
  events::EventHandlers handlers;
  handlers[std::string(events::kEventTriggerExceeded)].push_back(std::move(handler));
  events::FireEvent(std::string(events::kEventTriggerExceeded), record::ToJsonValue(meta),
                    handlers);
}

}  // namespace orv::gatewaylib::ratelimit
