/*
 * Tells the gateways at a fixed period where this dashboard can be reached. Each round of the loop
 * builds a payload from the current global configuration and the clock, then sends it through the
 * main notifier as a zero-configuration notice.
 */
#include "dashboard/gatewaylink/heartbeat.hpp"

#include <condition_variable>
#include <mutex>

#include "config/global.hpp"
#include "dashboard/gatewaylink/notifier.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::gatewaylink {
namespace {


log::Entry HeartbeatLog() { return log::Shared().WithField("prefix", "heartbeat"); }

}  // namespace

// A configured hostname wins, and external_ip is asked only when there is none. If the source is
// unset, fails or returns an empty string, an error is logged and "localhost" is sent.
DashboardConfigPayload BuildHeartbeat(const config::Config& config, std::int64_t now,
                                      const ExternalIPSource& external_ip) {
  DashboardConfigPayload beat;
  beat.TimeStamp = now;
  beat.DashboardConfig.UseTLS = config.HttpServerOptions.UseSSL;
  beat.DashboardConfig.Port = config.ListenPort;
  beat.DashboardConfig.Hostname = config.HostConfig.Hostname;
  if (beat.DashboardConfig.Hostname.empty()) {
    // The source may be unset, so it is tested before the call and treated as a failed lookup.
    auto ip = external_ip ? external_ip() : Result<std::string>(Fail("no source"));
    if (ip && !ip->empty()) {
      beat.DashboardConfig.Hostname = *ip;
    } else {
      HeartbeatLog().Error(
          "Could not identify hostname or external IP address for heartbeat, please specify a "
          "hostname!");
      beat.DashboardConfig.Hostname = "localhost";
    }
  }
  return beat;
}

bool ZerConfHeartBeat(const ExternalIPSource& external_ip) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto beat = BuildHeartbeat(*config::Global(), now, external_ip);
  return MainNotifier().Notify(
      {.Command = std::string(kNoticeDashboardZeroConf), .Payload = record::ToJson(beat)});
}

void StartZeroConfHeartbeat(std::stop_token stop, const ExternalIPSource& external_ip) {
  std::mutex mu;
  std::condition_variable_any woken;
  while (!stop.stop_requested()) {
    // Sent before the wait, so the first beat goes out at once; the result is ignored and the next
    // attempt comes after the usual period.
    ZerConfHeartBeat(external_ip);
    std::unique_lock lock(mu);
    woken.wait_for(lock, stop, kHeartbeatPeriod, [] { return false; });
  }
}

}  // namespace orv::dashboard::gatewaylink
