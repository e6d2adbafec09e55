/*
 * Carries administrator notices from Redis to the browsers connected to this instance. Notify only
 * publishes; the subscriber thread receives each message, decodes it, and Deliver offers the
 * formatted frame to every matching client. Each client has a small queue that the browser's side
 * empties through TakeAll or Next, prompted by a wakeup. The client map and each queue have their
 * own lock, and callbacks run with neither held. Start and Stop share a third lock, so that one
 * subscriber thread exists at a time.
 */
#include "dashboard/gatewaylink/notice_hub.hpp"

#include <fmt/format.h>

#include <condition_variable>

#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink {
namespace {


log::Entry NoticeHubLog() { return log::Shared().WithField("prefix", "ui-notifications"); }

}  // namespace

std::string NoticeFrame(const InterfaceNotification& notice) {
  return fmt::format("event: {}\ndata: {}\n\n", notice.Type, record::ToJson(notice));
}

bool NotificationClient::Offer(std::string frame) {
  // Holding a shared copy keeps the callback alive through the call below, even if SetWakeup
  // replaces it in the meantime.
  std::shared_ptr<const std::function<void()>> wakeup;
  {
    std::lock_guard lock(mu_);
    if (frames_.size() >= kClientQueueFrames) return false;
    frames_.push_back(std::move(frame));
    wakeup = wakeup_;
  }
  arrived_.notify_all();
  // Called after the lock is released, because a wakeup usually calls TakeAll, which takes the
  // same mutex and would deadlock.
  if (wakeup) (*wakeup)();
  return true;
}

std::vector<std::string> NotificationClient::TakeAll() {
  std::lock_guard lock(mu_);
  return std::exchange(frames_, {});
}

std::optional<std::string> NotificationClient::Next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wakeups and returns at once if a frame is already
  // queued.
  if (!arrived_.wait_for(lock, wait, [this] { return !frames_.empty(); })) return std::nullopt;
  std::string frame = std::move(frames_.front());
  frames_.erase(frames_.begin());
  return frame;
}

void NotificationClient::SetWakeup(std::function<void()> wakeup) {
  // An empty function becomes a null pointer, which is how a wakeup is switched off.
  auto shared = wakeup ? std::make_shared<const std::function<void()>>(std::move(wakeup)) : nullptr;
  bool waiting = false;
  {
    std::lock_guard lock(mu_);
    wakeup_ = shared;
    // Read under the same lock that installs the wakeup: a frame queued earlier is seen here, and
    // one queued later finds the new wakeup, so none waits unannounced.
    waiting = !frames_.empty();
  }
  if (shared && waiting) (*shared)();
}

UINotificationHandler::UINotificationHandler() = default;
UINotificationHandler::~UINotificationHandler() { Stop(); }

void UINotificationHandler::Start() {
  std::lock_guard lock(run_mu_);
  // The old thread must be joined before Connect, since it uses and reconnects the same
  // cache_store_.
  if (subscriber_.joinable()) {
    subscriber_.request_stop();
    subscriber_.join();
  }
  cache_store_.Connect();
  subscriber_ = std::jthread([this](std::stop_token stop) { StartUIPubSubConn(stop); });
}

void UINotificationHandler::Stop() {
  std::lock_guard lock(run_mu_);
  if (!subscriber_.joinable()) return;
  subscriber_.request_stop();
  subscriber_.join();
}

void UINotificationHandler::SetResubscribeDelayForTesting(std::chrono::milliseconds delay) {
  resubscribe_delay_ = delay;
}

Status UINotificationHandler::Notify(const InterfaceNotification& notice) {
  return cache_store_.Publish(kUINoticeChannel, record::ToJson(notice));
}

std::shared_ptr<NotificationClient> UINotificationHandler::Subscribe(std::string org_id) {
  auto client = std::make_shared<NotificationClient>(std::move(org_id));
  std::size_t count = 0;
  {
    std::lock_guard lock(clients_mu_);
    auto& set = clients_[client->OrgID()];
    set.insert(client);
    count = set.size();
  }
  NoticeHubLog()
      .WithField("orgID", client->OrgID())
      .WithField("clientsNum", std::to_string(count))
      .Info("Client added");
  return client;
}

void UINotificationHandler::Unsubscribe(const std::shared_ptr<NotificationClient>& client) {
  if (!client) return;
  std::size_t count = 0;
  {
    std::lock_guard lock(clients_mu_);
    auto it = clients_.find(client->OrgID());
    // A client already removed ends here, so a repeated Unsubscribe neither logs nor changes
    // anything.
    if (it == clients_.end() || it->second.erase(client) == 0) return;
    count = it->second.size();
  }
  // Frames still waiting for a browser that left go with the client.
  client->SetWakeup(nullptr);
  NoticeHubLog()
      .WithField("orgID", client->OrgID())
      .WithField("clientsNum", std::to_string(count))
      .Info("Client removed");
}

void UINotificationHandler::HandleIncomingRedisMessage(std::string_view message) {
  NoticeHubLog().Debug("Message received");
  InterfaceNotification notice;
  if (auto decoded = record::FromJson(message, notice); !decoded) {
    NoticeHubLog()
        .WithError(decoded.error().message)
        .Error(fmt::format("Error decoding message: {}", message));
    return;
  }
  Deliver(notice);
}

void UINotificationHandler::Deliver(const InterfaceNotification& notice) {
  const std::string frame = NoticeFrame(notice);
  // Shared pointers are copied so that a client which unsubscribes during delivery still exists
  // when its turn comes.
  std::vector<std::shared_ptr<NotificationClient>> targets;
  {
    std::lock_guard lock(clients_mu_);
    for (const auto& [org, set] : clients_) {
      // A notice with no organisation passes for every client; one for "o1" skips all other
      // groups, including clients subscribed with an empty id.
      if (!notice.OrgID.empty() && org != notice.OrgID) continue;
      targets.insert(targets.end(), set.begin(), set.end());
    }
  }
  // Outside the lock: a client's wakeup writes to its stream and may take its own locks.
  for (const auto& client : targets) {
    if (!client->Offer(frame)) {
      NoticeHubLog()
          .WithField("orgID", client->OrgID())
          .Warning("Notice dropped for a client that is behind");
    }
  }
}

void UINotificationHandler::StartUIPubSubConn(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any woken;
  while (!stop.stop_requested()) {
    // Blocks for as long as the subscription lasts. A stop request ends the loop, an error leads
    // to the delay below, and an end without error reconnects straight away.
    auto ended = cache_store_.StartPubSubHandler(
        kUINoticeChannel,
        [this](const services::RedisMessage& m) { HandleIncomingRedisMessage(m.payload); }, stop);
    if (stop.stop_requested()) return;
    if (!ended) {
      NoticeHubLog()
          .WithError(ended.error().message)
          .Error("Connection to Redis failed, reconnect in 10s");
      std::unique_lock lock(mu);
      // The predicate is always false, so only the timeout or a stop request ends the wait; Stop
      // therefore need not sit out the full delay.
      if (woken.wait_for(lock, stop, resubscribe_delay_, [] { return false; });
          stop.stop_requested()) {
        return;
      }
      NoticeHubLog().Warning("Reconnecting");
    }
    cache_store_.Connect();
  }
}

UINotificationHandler& GlobalUINotificationHandler() {
  // Built on first use; its destructor calls Stop, which joins the thread if it still runs.
  static UINotificationHandler handler;
  return handler;
}

}  // namespace orv::dashboard::gatewaylink
