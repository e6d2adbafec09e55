#pragma once
// The settings of a Redis store and the client they describe.
#include <chrono>
#include <map>
#include <string>

#include "lib/record/json.hpp"
#include "platform/redis/options.hpp"

namespace orv::identitybroker::backends {

struct RedisConfig {
  int MaxIdle = 0;    // accepted, no effect
  int MaxActive = 0;  // accepted, no effect
  std::string MasterName;
  int Database = 0;
  std::string Password;
  bool EnableCluster = false;
  std::map<std::string, std::string> Hosts;  // host to port
  bool UseSSL = false;
  bool SSLInsecureSkipVerify = false;
  int Timeout = 0;  // seconds; 5 when below 1
  int Port = 0;
  std::string Host;
};
ORV_RECORD(RedisConfig, (MaxIdle, "MaxIdle"), (MaxActive, "MaxActive"), (MasterName, "MasterName"),
           (Database, "Database"), (Password, "Password"), (EnableCluster, "EnableCluster"),
           (Hosts, "Hosts"), (UseSSL, "UseSSL"), (SSLInsecureSkipVerify, "SSLInsecureSkipVerify"),
           (Timeout, "Timeout"), (Port, "Port"), (Host, "Host"));

inline constexpr std::chrono::seconds kDefaultRedisTimeout{5};
inline constexpr std::chrono::seconds kRedisIdleTimeout{240};

enum class RedisClientKind { Single, Sentinel, Cluster };

struct RedisClientSettings {
  RedisClientKind kind = RedisClientKind::Single;
  platform::redis::Options options;
};

// Which client the settings make and with which options.
RedisClientSettings ClientSettingsFor(const RedisConfig& config);

}  // namespace orv::identitybroker::backends
