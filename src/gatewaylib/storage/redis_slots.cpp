/*
 * Keeps a main and a cache Redis client behind one mutex, with an atomic flag that says whether
 * Redis is up. Client hands out a shared_ptr copy, so a caller keeps its client alive even if
 * SetClients replaces the slots meanwhile. The flag moves apart from the clients, through Check or
 * SetUp, and a watcher thread repeats Check. Two free functions turn a storage section into a
 * client or into connection parameters, with one set of address rules for both.
 */
#include "gatewaylib/storage/redis_slots.hpp"

#include "lib/log/logger.hpp"
#include "platform/redis/client.hpp"

namespace orv::gatewaylib::storage {

const std::shared_ptr<RedisSlots>& RedisSlots::Shared() {
  static const auto shared = std::make_shared<RedisSlots>();
  return shared;
}

RedisSlots::RedisSlots(ClientPtr client) : main_(std::move(client)) {
  // Tests the member, since the parameter has been moved from by now.
  up_ = main_ != nullptr;
}

// Leaves the up flag as it was: new clients count as up only after Check or SetUp.
void RedisSlots::SetClients(ClientPtr main, ClientPtr cache) {
  std::lock_guard lock(mu_);
  main_ = std::move(main);
  cache_ = std::move(cache);
}

RedisSlots::ClientPtr RedisSlots::Client(bool cache) const {
  std::lock_guard lock(mu_);
  return cache && cache_ ? cache_ : main_;
}

bool RedisSlots::Check() {
  bool up = true;
  // Client takes and releases the lock itself, so no PING runs under it. With an empty cache slot
  // both entries are the main client.
  for (const auto& client : {Client(false), Client(true)}) {
    if (!client) {
      up = false;
      continue;
    }
    auto pong = client->Do({"PING"});
    if (!pong) up = false;
  }
  // The exchange returns the previous state, so a change is logged once and a steady state not at
  // all.
  bool was = up_.exchange(up, std::memory_order_acq_rel);
  if (was != up) {
    if (up)
      log::Get().Base().Info("Redis connection is up");
    else
      log::Get().Base().Warning("Redis connection is down");
  }
  return up;
}

RedisSlotsWatcher::RedisSlotsWatcher(std::shared_ptr<RedisSlots> connection,
                                               std::chrono::milliseconds period)
    : connection_(std::move(connection)) {
  thread_ = std::thread([this, period] {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      // Unlocked during the PINGs, so the destructor can set the stop flag meanwhile; the wait's
      // predicate then sees it at once.
      lock.unlock();
      connection_->Check();
      lock.lock();
      wake_.wait_for(lock, period, [this] { return stopping_; });
    }
  });
}

RedisSlotsWatcher::~RedisSlotsWatcher() {
  {
    // Set under the lock, so the wake-up cannot fall between the watcher's test of the flag and
    // its sleep.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

namespace {

// The addresses a storage section names: "addrs", else "hosts", else "host" and "port".
std::vector<std::string> AddressesFor(const config::StorageOptionsConf& conf) {
  std::vector<std::string> addrs = conf.Addrs;
  if (addrs.empty()) {
    for (const auto& [host, port] : conf.Hosts) addrs.push_back(host + ":" + port);
  }
  if (addrs.empty() && !conf.Host.empty()) {
    // A port of zero or less becomes 6379: host "redis.internal" with port 0 gives
    // "redis.internal:6379".
    addrs.push_back(conf.Host + ":" + std::to_string(conf.Port > 0 ? conf.Port : 6379));
  }
  return addrs;
}

}  // namespace

std::shared_ptr<platform::redis::Client> NewClientFor(const config::StorageOptionsConf& conf) {
  platform::redis::Options options;
  options.addrs = AddressesFor(conf);
  options.db = conf.Database;
  options.password = conf.Password;
  if (conf.Timeout > 0) {
    options.dial_timeout = options.read_timeout = std::chrono::seconds(conf.Timeout);
  }
  if (conf.MaxActive > 0) options.pool_size = conf.MaxActive;
  options.tls.enabled = conf.UseSSL;
  options.tls.insecure_skip_verify = conf.SSLInsecureSkipVerify;
  options.master_name = conf.MasterName;
  // Cluster is tested first, so it wins when a master name is set too.
  if (conf.EnableCluster) return platform::redis::NewClusterClient(options);
  if (!conf.MasterName.empty()) return platform::redis::NewFailoverClient(options);
  return platform::redis::NewClient(options);
}

std::optional<platform::redis::ConnectParams> PipelinedParamsFor(
    const config::StorageOptionsConf& conf) {
  if (conf.EnableCluster || !conf.MasterName.empty() || conf.UseSSL) return std::nullopt;
  auto addrs = AddressesFor(conf);
  platform::redis::ConnectParams params;
  params.address = addrs.empty() ? "127.0.0.1:6379" : addrs.front();
  params.password = conf.Password;
  params.db = conf.Database;
  if (conf.Timeout > 0) {
    params.dial_timeout = params.read_timeout = params.write_timeout =
        std::chrono::seconds(conf.Timeout);
  }
  return params;
}

}  // namespace orv::gatewaylib::storage
