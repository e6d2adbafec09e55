#pragma once
// Publishes notifications to the gateway nodes: signed ones on the cluster channel, key-space
// messages on their own channel. Nothing is queued or retried; each call publishes at once
// and says whether Redis took the message.
//
//   MainNotifier().Notify({.Command = std::string(kApiUpdated), .Payload = api_id});
//   MainNotifier().NotifyKeySpace("key_event.create", {{"Key", key}, {"Org", org_id}});
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "lib/sigverify/sigverify.hpp"

namespace orv::dashboard::gatewaylink {

class RedisNotifier {
 public:
  RedisNotifier(services::RedisConnection& store, std::string channel,
                std::string keyspace_channel);
  RedisNotifier(const RedisNotifier&) = delete;
  RedisNotifier& operator=(const RedisNotifier&) = delete;

  // The PEM file of the RSA signing key; empty sends unsigned notifications. A new path drops
  // the key loaded from the old one.
  void SetPrivateKeyPath(std::string path);
  std::string PrivateKeyPath() const;

  // Signs, encodes and publishes on the cluster channel. With a key path set, a key that
  // cannot be loaded or a payload that cannot be signed publishes nothing: the gateways must
  // never see an unsigned message from a server that signs.
  bool Notify(Notification notification);
  // Publishes {"event", "data"} on the key-space channel, unsigned. The data may hold keys or
  // tokens and is never logged.
  bool NotifyKeySpace(std::string_view event, const record::Json& data);

 private:
  // Fills the signature; false when a configured key could not be used.
  bool SignNotification(Notification& notification);
  std::shared_ptr<const sigverify::Signer> LoadedSigner();

  services::RedisConnection& store_;
  const std::string channel_;
  const std::string keyspace_channel_;

  mutable std::mutex mu_;  // the key path and the signer; held while a key loads
  std::string private_key_path_;
  std::shared_ptr<const sigverify::Signer> signer_;
};

// The process-wide notifier on RedisConn (key prefix "orv-admin-api-").
RedisNotifier& MainNotifier();

}  // namespace orv::dashboard::gatewaylink
