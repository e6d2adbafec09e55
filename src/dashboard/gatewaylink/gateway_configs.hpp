#pragma once
// The latest configuration each gateway node reported about itself, with its secrets removed,
// kept in memory under "<node id>|<host name>" for the node API and node administration.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/record/json.hpp"

namespace orv::dashboard::gatewaylink {

// A node's configuration as one JSON object, as the node sent it less its secrets.
using MicroConfig = record::Json;

class GatewayConfigMap {
 public:
  std::optional<MicroConfig> Get(const std::string& key) const;
  void Set(const std::string& key, MicroConfig config);
  std::size_t Size() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, MicroConfig, std::less<>> data_;
};

// The process-wide cache; empty at every start, entries never expire.
GatewayConfigMap& GlobalGatewayConfigs();

// Removes "secret", "node_secret", "storage", "slave_options" and "auth_override" wherever they
// stand in the configuration, nested objects and lists included, so that no copy of a node's
// credentials is kept or shown.
MicroConfig SanitizeConfig(MicroConfig config);

// A node's configuration report (the payload of "NoticeGatewayConfigResponse").
struct ReturnConfigPayload {
  std::string FromHostname;
  std::string FromNodeID;
  MicroConfig Configuration;
  std::int64_t TimeStamp = 0;
};
ORV_RECORD(ReturnConfigPayload, (FromHostname, "FromHostname"), (FromNodeID, "FromNodeID"),
           (Configuration, "Configuration"), (TimeStamp, "TimeStamp"));

// Stores one report under "<FromNodeID>|<FromHostname>", replacing the earlier one; an
// undecodable report is logged and stores nothing.
void CacheConfigData(std::string_view payload);

// One message of the cluster channel: only a "NoticeGatewayConfigResponse" signed with the
// shared node secret (hex SHA-256 of command, payload and secret) is acted on; other commands
// are ignored and undecodable or wrongly signed messages dropped with a log line.
void HandleRedisClusterMsg(std::string_view message);

inline constexpr std::chrono::seconds kClusterResubscribeDelay{10};

// Handles the cluster channel's messages on RedisConn, one at a time in arrival order, until
// `stop` is requested; a lost subscription is taken up again after `retry`.
void StartListeningToGatewayNotifications(
    std::stop_token stop, std::chrono::milliseconds retry = kClusterResubscribeDelay);

}  // namespace orv::dashboard::gatewaylink
