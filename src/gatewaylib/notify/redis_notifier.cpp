#include "gatewaylib/notify/redis_notifier.hpp"

#include <atomic>

#include "gatewaylib/config/global.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::notify {
namespace {

log::Entry PubSubLog() { return log::Get().WithField("prefix", "pub-sub"); }

std::atomic<std::shared_ptr<const RedisNotifier>>& MainSlot() {
  static std::atomic<std::shared_ptr<const RedisNotifier>> slot;
  return slot;
}

}  // namespace

bool RedisNotifier::Notify(const Notification& notification) const {
  Notification signed_copy = notification;
  if (auto st = signed_copy.Sign(config::Global()->NodeSecret); !st) {
    PubSubLog().Error("Could not send notification: " + st.error().message);
    return false;
  }
  return PublishText(record::ToJson(signed_copy));
}

bool RedisNotifier::PublishText(const std::string& text) const {
  if (!store_) return false;
  auto published = store_->Publish(channel_, text);
  if (published) return true;
  if (published.error().message != storage::kErrRedisIsDownText) {
    PubSubLog().Error("Could not send notification: " + published.error().message);
  }
  return false;
}

std::shared_ptr<const RedisNotifier> MainNotifier() { return MainSlot().load(); }

void SetMainNotifier(std::shared_ptr<const RedisNotifier> notifier) {
  MainSlot().store(std::move(notifier));
}

}  // namespace orv::gatewaylib::notify
