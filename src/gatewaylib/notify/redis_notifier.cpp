/*
 * Turns a notification into signed JSON and publishes it: Notify runs SignedNotice, then
 * PublishText, whose outcome NoticeSent judges. The process's notifier sits in one atomic slot
 * that threads may read while it is replaced.
 */
#include "gatewaylib/notify/redis_notifier.hpp"

#include <atomic>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/notify/pipelined_notice.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::notify {
namespace {

log::Entry PubSubLog() { return log::Get().WithField("prefix", "pub-sub"); }

std::atomic<std::shared_ptr<const RedisNotifier>>& MainSlot() {
  // Built on first use, and empty until a notifier is set. A load hands out a shared pointer, so a
  // replaced notifier lives until its last user lets go.
  static std::atomic<std::shared_ptr<const RedisNotifier>> slot;
  return slot;
}

}  // namespace

bool RedisNotifier::Notify(const Notification& notification) const {
  auto text = SignedNotice(notification);
  return text && PublishText(*text);
}

std::optional<std::string> SignedNotice(const Notification& notification) {
  // The caller's notification is const and stays unsigned.
  Notification signed_copy = notification;
  if (auto st = signed_copy.Sign(config::Global()->NodeSecret); !st) {
    PubSubLog().Error("Could not send notification: " + st.error().message);
    return std::nullopt;
  }
  return record::ToJson(signed_copy);
}

bool RedisNotifier::PublishText(const std::string& text) const {
  if (!store_) return false;
  return NoticeSent(store_->Publish(channel_, text));
}

bool NoticeSent(const Status& published) {
  if (published) return true;
  // The error is recognised by its message text, so that text must stay the store's own constant.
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
