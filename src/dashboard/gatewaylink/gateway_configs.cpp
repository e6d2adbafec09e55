/*
 * Takes the configuration reports that gateway nodes publish on the Redis cluster channel and
 * keeps the latest one of each node in a process-wide map. The subscription loop hands each
 * message to HandleRedisClusterMsg, which filters by command and checks the signature before
 * CacheConfigData decodes the payload, strips the secrets and stores it. The map locks around each
 * access, so readers may run beside the listener.
 */
#include "dashboard/gatewaylink/gateway_configs.hpp"

#include <array>
#include <condition_variable>

#include "config/global.hpp"
#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"

namespace orv::dashboard::gatewaylink {
namespace {


log::Entry GatewayConfigsLog() { return log::Shared().WithField("prefix", "pub-sub"); }

constexpr std::array<std::string_view, 5> kSecretMembers = {"secret", "node_secret", "storage",
                                                            "slave_options", "auth_override"};

// Erases a listed member with all it contains, then descends into what is left, so
// {"apps":[{"secret":"x","id":"a"}]} becomes {"apps":[{"id":"a"}]}. Absent names, scalars and null
// are left as they are.
void RemoveSecrets(record::Json& value) {
  if (value.is_object()) {
    for (auto name : kSecretMembers) value.erase(std::string(name));
  }
  if (value.is_structured()) {
    for (auto& item : value) RemoveSecrets(item);
  }
}

}  // namespace

std::optional<MicroConfig> GatewayConfigMap::Get(const std::string& key) const {
  std::lock_guard lock(m_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // Returns a copy made under the lock, so a later Set cannot change what the caller holds.
  return it->second;
}

void GatewayConfigMap::Set(const std::string& key, MicroConfig config) {
  std::lock_guard lock(m_);
  data_[key] = std::move(config);
}

std::size_t GatewayConfigMap::Size() const {
  std::lock_guard lock(m_);
  return data_.size();
}

GatewayConfigMap& GlobalGatewayConfigs() {
  static GatewayConfigMap configs;
  return configs;
}

MicroConfig SanitizeConfig(MicroConfig config) {
  RemoveSecrets(config);
  return config;
}

void CacheConfigData(std::string_view payload) {
  ReturnConfigPayload report;
  if (auto decoded = record::FromJson(payload, report); !decoded) {
    GatewayConfigsLog().Error("Failed to decode response: " + decoded.error().message);
    return;
  }
  std::string key = report.FromNodeID + "|" + report.FromHostname;
  GlobalGatewayConfigs().Set(key, SanitizeConfig(std::move(report.Configuration)));
  GatewayConfigsLog().Info("Got configuration for nodeID: " + key);
}

void HandleRedisClusterMsg(std::string_view message) {
  Notification notice;
  if (auto decoded = record::FromJson(message, notice); !decoded) {
    GatewayConfigsLog().Error("Unmarshalling message body failed, malformed: " +
                              decoded.error().message);
    return;
  }
  // Everything else on the channel, this server's own notifications included, is for the nodes.
  if (notice.Command != kNoticeGatewayConfigResponse) return;
  // The three strings are joined in this order without separators; a node must build its signature
  // the same way.
  const std::string expected =
      secure::Sha256Hex(notice.Command + notice.Payload + config::Global()->NodeSecret);
  // Constant time, so the duration does not tell how much of the signature matched.
  if (!secure::ConstantTimeEquals(expected, notice.Signature)) {
    GatewayConfigsLog().Warning("Gateway configuration response with a wrong signature dropped");
    return;
  }
  CacheConfigData(notice.Payload);
}

void StartListeningToGatewayNotifications(std::stop_token stop, std::chrono::milliseconds retry) {
  std::mutex mu;
  std::condition_variable_any woken;
  while (!stop.stop_requested()) {
    // The connection logs why a subscription ended.
    (void)services::RedisConn.StartPubSubHandler(
        kClusterChannel, [](const services::RedisMessage& m) { HandleRedisClusterMsg(m.payload); },
        stop);
    std::unique_lock lock(mu);
    // The predicate never holds, so the wait ends only when the delay is over or a stop is
    // requested, which wakes it at once.
    woken.wait_for(lock, stop, retry, [] { return false; });
  }
}

}  // namespace orv::dashboard::gatewaylink
