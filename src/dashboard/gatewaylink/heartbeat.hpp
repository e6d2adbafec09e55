#pragma once
// The heartbeat that lets gateway nodes find this server: every 2 s a signed
// "NoticeDashboardZeroConf" with the address, port and TLS use read from the configuration of
// that moment.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "config/config.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"

namespace orv::dashboard::gatewaylink {

inline constexpr std::chrono::seconds kHeartbeatPeriod{2};

// Where the nodes reach this server.
struct DashboardAddress {
  std::string Hostname;
  std::int64_t Port = 0;
  bool UseTLS = false;
};
ORV_RECORD(DashboardAddress, (Hostname, "Hostname"), (Port, "Port"), (UseTLS, "UseTLS"));

struct DashboardConfigPayload {
  DashboardAddress DashboardConfig;
  std::int64_t TimeStamp = 0;
};
ORV_RECORD(DashboardConfigPayload, (DashboardConfig, "DashboardConfig"), (TimeStamp, "TimeStamp"));

// Where the machine's external IPv4 address comes from (an error when it has none).
using ExternalIPSource = std::function<Result<std::string>()>;

// The beat's content: host_config.hostname, else the machine's external IPv4 address, else
// "localhost" (logged as an error at every beat).
DashboardConfigPayload BuildHeartbeat(const config::Config& config, std::int64_t now,
                                      const ExternalIPSource& external_ip);

// One beat through MainNotifier; false when it was not published.
bool ZerConfHeartBeat(const ExternalIPSource& external_ip);

// Beats at once and then every kHeartbeatPeriod until `stop` is requested.
void StartZeroConfHeartbeat(std::stop_token stop, const ExternalIPSource& external_ip);

}  // namespace orv::dashboard::gatewaylink
