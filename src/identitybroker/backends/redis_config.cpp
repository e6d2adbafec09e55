/*
 * Turns a Redis configuration into the kind of client to build and the options for it.
 */
#include "identitybroker/backends/redis_config.hpp"

namespace orv::identitybroker::backends {

RedisClientSettings ClientSettingsFor(const RedisConfig& config) {
  RedisClientSettings settings;
  auto& options = settings.options;
  // 0 gives 5000 ms, 2 gives 2000 ms.
  std::chrono::milliseconds timeout = config.Timeout < 1
                                          ? std::chrono::milliseconds(kDefaultRedisTimeout)
                                          : std::chrono::seconds(config.Timeout);
  if (config.UseSSL) {
    options.tls.enabled = true;
    options.tls.insecure_skip_verify = config.SSLInsecureSkipVerify;
  }
  if (!config.Hosts.empty()) {
    for (const auto& [host, port] : config.Hosts) options.addrs.push_back(host + ":" + port);
  } else {
    options.addrs.push_back(config.Host + ":" + std::to_string(config.Port));
  }
  // Keeps the first address; Hosts is sorted by name, so h1, h2 and h3 leave "h1:1". Both branches
  // above add at least one, so this never pads the list.
  if (!config.EnableCluster) options.addrs.resize(1);
  options.password = config.Password;
  options.dial_timeout = timeout;
  options.read_timeout = timeout;
  options.write_timeout = timeout;
  options.idle_timeout = kRedisIdleTimeout;
  // A master name wins over EnableCluster. The cluster branch sets no database, as Redis Cluster
  // has only database 0.
  if (!config.MasterName.empty()) {
    settings.kind = RedisClientKind::Sentinel;
    options.master_name = config.MasterName;
    options.db = config.Database;
  } else if (config.EnableCluster) {
    settings.kind = RedisClientKind::Cluster;
  } else {
    options.db = config.Database;
  }
  return settings;
}

}  // namespace orv::identitybroker::backends
