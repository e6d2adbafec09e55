#pragma once
// The Redis clients every RedisCluster of a process shares, and whether Redis is up.
//
//   auto& shared = storage::RedisSlots::Shared();
//   shared.SetClients(storage::NewClientFor(conf.Storage), nullptr);   // cache: the main one
//   shared.Check();                       // PING: marks Redis up or down
//   storage::RedisSlotsWatcher watcher(shared, std::chrono::seconds(1));
//
// Stores read the slots on every call, so a store made before the clients exist works as soon
// as they do; while the flag says down, they answer ErrRedisIsDown.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "gatewaylib/config/config.hpp"
#include "platform/redis/connection.hpp"

namespace orv::platform::redis {
class Client;
}

namespace orv::gatewaylib::storage {

class RedisSlots {
 public:
  using ClientPtr = std::shared_ptr<platform::redis::Client>;

  // The process-wide slots, empty (and down) until a node's start-up fills them.
  static const std::shared_ptr<RedisSlots>& Shared();

  RedisSlots() = default;
  // Slots holding `client`, marked up while there is one (a store handed a client directly).
  explicit RedisSlots(ClientPtr client);

  // A null cache client makes cache stores use the main one.
  void SetClients(ClientPtr main, ClientPtr cache);
  // The cache or main client; null when the slot is empty.
  ClientPtr Client(bool cache) const;
  bool Up() const { return up_.load(std::memory_order_acquire); }
  void SetUp(bool up) { up_.store(up, std::memory_order_release); }
  // PINGs every client; Redis counts as up when each answers. Returns the new state.
  bool Check();

 private:
  mutable std::mutex mu_;
  ClientPtr main_;
  ClientPtr cache_;
  std::atomic<bool> up_{false};
};

// Re-checks a connection every `period` on a thread of its own until destroyed.
class RedisSlotsWatcher {
 public:
  RedisSlotsWatcher(std::shared_ptr<RedisSlots> connection,
                         std::chrono::milliseconds period);
  ~RedisSlotsWatcher();
  RedisSlotsWatcher(const RedisSlotsWatcher&) = delete;
  RedisSlotsWatcher& operator=(const RedisSlotsWatcher&) = delete;

 private:
  std::shared_ptr<RedisSlots> connection_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The client a storage section asks for: a cluster client when "enable_cluster" is set, a
// sentinel-watched one when "master_name" is, a single node otherwise. Addresses come from
// "addrs", else "hosts", else "host" and "port".
std::shared_ptr<platform::redis::Client> NewClientFor(const config::StorageOptionsConf& options);

// What an I/O thread's pipelined connection (platform::redis::PipelinedConnection) needs for
// the same section: the first address, password, database and time limits. None for a cluster,
// a sentinel-watched master or TLS, which stay with the blocking client.
std::optional<platform::redis::ConnectParams> PipelinedParamsFor(
    const config::StorageOptionsConf& options);

}  // namespace orv::gatewaylib::storage
