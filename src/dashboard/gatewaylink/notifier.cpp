/*
 * Turns notifications into JSON and publishes them through one Redis connection: cluster messages
 * pass the signing step first, key-space messages a check for numbers JSON cannot hold. The
 * signing key is read from disk on first use and then kept. The mutex covers the path and that
 * cached signer, including the load, but neither the signing nor the publishing. A failure ends in
 * an error line and a false result.
 */
#include "dashboard/gatewaylink/notifier.hpp"

#include <cmath>
#include <optional>

#include "lib/log/logger.hpp"
#include "lib/base64/base64.hpp"

namespace orv::dashboard::gatewaylink {
namespace {


log::Entry NotifierLog() { return log::Shared().WithField("prefix", "notifier"); }

// JSON has no form for NaN or infinity: a value holding one cannot be sent.
std::optional<std::string> UnencodableNumber(const record::Json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    return "json: unsupported value: " +
           std::string(std::isnan(value.get<double>()) ? "NaN" : "+Inf");
  }
  // Objects and arrays are searched depth first, and the first bad number ends the search: {"Key":
  // NaN} yields the NaN message.
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (auto bad = UnencodableNumber(item)) return bad;
    }
  }
  return std::nullopt;
}

}  // namespace

RedisNotifier::RedisNotifier(services::RedisConnection& store, std::string channel,
                             std::string keyspace_channel)
    : store_(store), channel_(std::move(channel)), keyspace_channel_(std::move(keyspace_channel)) {}

void RedisNotifier::SetPrivateKeyPath(std::string path) {
  std::lock_guard lock(mu_);
  // Compared before the path is overwritten. Setting the same path again keeps the loaded signer,
  // so a file replaced under that path is not read again.
  if (path != private_key_path_) signer_.reset();
  private_key_path_ = std::move(path);
}

std::string RedisNotifier::PrivateKeyPath() const {
  std::lock_guard lock(mu_);
  return private_key_path_;
}

std::shared_ptr<const sigverify::Signer> RedisNotifier::LoadedSigner() {
  // One load at a time; a failed load is tried again by the next notification.
  std::lock_guard lock(mu_);
  if (!signer_ && !private_key_path_.empty()) {
    auto loaded = sigverify::LoadPrivateKeyFromFile(private_key_path_);
    if (!loaded) {
      NotifierLog().Error("Notification signer: Failed loading private key from path: " +
                          loaded.error().message);
      return nullptr;
    }
    signer_ = std::move(*loaded);
  }
  // The caller shares ownership, so the signer survives a path change that resets signer_ while
  // Sign runs outside the lock.
  return signer_;
}

bool RedisNotifier::SignNotification(Notification& notification) {
  // No path counts as success and leaves Signature as the caller gave it.
  if (PrivateKeyPath().empty()) return true;
  auto signer = LoadedSigner();
  if (!signer) return false;
  auto signature = signer->Sign(notification.Payload);
  if (!signature) {
    NotifierLog().Error("could not sign request: " + signature.error().message);
    return false;
  }
  notification.Signature = base64::StdEncode(*signature);
  return true;
}

bool RedisNotifier::Notify(Notification notification) {
  if (!SignNotification(notification)) return false;
  if (auto published = store_.Publish(channel_, record::ToJson(notification)); !published) {
    NotifierLog().WithError(published.error().message).Error("Could not send notification");
    return false;
  }
  return true;
}

bool RedisNotifier::NotifyKeySpace(std::string_view event, const record::Json& data) {
  // Checked before encoding, so a bad number is logged and nothing is published.
  if (auto bad = UnencodableNumber(data)) {
    NotifierLog().WithError(*bad).Error("Problem marshalling notification!");
    return false;
  }
  std::string text = record::ToJson(WebhookMeta{std::string(event), data});
  NotifierLog().WithField("event", std::string(event)).Debug("Sending keyspace notification");
  if (auto published = store_.Publish(keyspace_channel_, text); !published) {
    NotifierLog()
        .WithError(published.error().message)
        .Error("Could not send keyspace notification");
    return false;
  }
  return true;
}

RedisNotifier& MainNotifier() {
  static RedisNotifier notifier(services::RedisConn, std::string(kClusterChannel),
                                std::string(kKeySpaceChannel));
  return notifier;
}

}  // namespace orv::dashboard::gatewaylink
