#pragma once
// The quota trigger monitor: after a request was counted, fires "TriggerExceeded" when the
// key's quota use has reached the configured global percentage ("monitor"."global_trigger_limit")
// or one of the key's own ("monitor"."trigger_limits"), testing the session's own quota first
// and then the limits of its access rights, and firing once per check at the most. It keeps no
// memory of what it fired: limiting repeats is the handler's business (a webhook handler's
// event time-out).
//
//   ratelimit::SetMonitoringHandler(webhook);   // the node's start-up
//   Monitor monitor;
//   if (monitor.Enabled(conf)) monitor.Check(session, key, conf);
#include <cstdint>
#include <memory>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::ratelimit {

inline constexpr std::string_view kTriggerMessage = "Quota trigger reached";

// The process-wide handler every trigger event goes to; none set: events are logged only.
// Filled by the node's start-up (the webhook of "monitor"."configuration", which can report
// to the management server).
void SetMonitoringHandler(std::shared_ptr<events::OrvEventHandler> handler);
std::shared_ptr<events::OrvEventHandler> MonitoringHandler();

class Monitor {
 public:
  bool Enabled(const config::Config& conf) const { return conf.Monitor.EnableTriggerMonitors; }
  void Check(const user::SessionState& session, std::string_view key,
             const config::Config& conf) const;
  // True when an event was fired for this quota (maximum, remaining, renewal in Unix seconds).
  bool CheckLimit(const user::SessionState& session, std::string_view key, std::int64_t quota_max,
                  std::int64_t quota_remaining, std::int64_t quota_renews,
                  const config::Config& conf) const;
  // The event, handed to the monitoring handler on a task of its own; the key is masked.
  void Fire(const user::SessionState& session, std::string_view key, double trigger_limit,
            double usage_percentage) const;
};

}  // namespace orv::gatewaylib::ratelimit
