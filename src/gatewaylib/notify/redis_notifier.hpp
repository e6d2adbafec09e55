#pragma once
// Publishes notifications on a Redis channel through a store. MainNotifier() is the process's
// notifier, set by the node's start-up (none until then).
#include <memory>
#include <string>

#include "gatewaylib/notify/notification.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"

namespace orv::gatewaylib::notify {

// The channel gateway nodes and the management server share.
inline constexpr std::string_view kClusterChannel = "orv.cluster.notifications";

class RedisNotifier {
 public:
  RedisNotifier(std::shared_ptr<storage::RedisCluster> store, std::string channel)
      : store_(std::move(store)), channel_(std::move(channel)) {}

  // Signs a copy with the node secret in force and publishes it; false when the secret is
  // empty, Redis is down (not logged) or publishing failed (logged).
  bool Notify(const Notification& notification) const;
  // Publishes any other value's JSON unsigned.
  template <class T>
  bool Notify(const T& value) const {
    return PublishText(record::ToJson(value));
  }

  const std::string& channel() const { return channel_; }

 private:
  bool PublishText(const std::string& text) const;

  std::shared_ptr<storage::RedisCluster> store_;
  std::string channel_;
};

std::shared_ptr<const RedisNotifier> MainNotifier();
void SetMainNotifier(std::shared_ptr<const RedisNotifier> notifier);

}  // namespace orv::gatewaylib::notify
