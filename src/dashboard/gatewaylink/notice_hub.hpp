#pragma once
// Notices for the browsers of signed-in administrators (a node registered, an API added, a
// user removed). A notice is published on the Redis channel "dashboard.ui.messages", so every
// instance sharing the Redis server receives it; each instance hands it to its own connected
// browsers of the notice's organisation (all of them when it names none) as a server-sent
// event.
//
//   GlobalUINotificationHandler().Notify({.Type = "warning", .Message = "User removed", ...});
//   auto client = GlobalUINotificationHandler().Subscribe(org_id);   // one browser
//   client->SetWakeup([&] { for (auto& frame : client->TakeAll()) writer->Write(frame); });
//   ...
//   GlobalUINotificationHandler().Unsubscribe(client);
//
// A browser that does not keep up loses frames: at most kClientQueueFrames wait per client
// and delivery never waits for one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dashboard/services/redis_connection.hpp"
#include "lib/record/json.hpp"
#include "lib/record/record.hpp"
#include "lib/record/time.hpp"

namespace orv::dashboard::gatewaylink {

inline constexpr std::string_view kUINoticeChannel = "dashboard.ui.messages";
inline constexpr std::size_t kClientQueueFrames = 10;
inline constexpr std::chrono::seconds kUIResubscribeDelay{10};

struct InterfaceNotification {
  std::string Type;  // "admin", "info" or "warning": the stream's event name
  std::string Message;
  std::string OrgID;  // empty: every organisation
  record::Json Payload;
  record::Time Timestamp;
};
ORV_RECORD(InterfaceNotification, (Type, "Type"), (Message, "Message"), (OrgID, "OrgID"),
           (Payload, "Payload"), (Timestamp, "Timestamp"));

// "event: <Type>\ndata: <the notice's JSON>\n\n".
std::string NoticeFrame(const InterfaceNotification& notice);

// One connected browser: its organisation and the frames waiting for it.
class NotificationClient {
 public:
  explicit NotificationClient(std::string org_id) : org_id_(std::move(org_id)) {}
  const std::string& OrgID() const { return org_id_; }

  // Queues a frame and calls the wakeup; false (the frame dropped) when the queue is full.
  bool Offer(std::string frame);
  // The waiting frames, oldest first, and an empty queue.
  std::vector<std::string> TakeAll();
  // Waits up to `wait` for a frame.
  std::optional<std::string> Next(std::chrono::milliseconds wait);
  // Called after every frame queued (from the delivering thread) and once now when frames
  // wait already.
  void SetWakeup(std::function<void()> wakeup);

 private:
  const std::string org_id_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> frames_;
  std::shared_ptr<const std::function<void()>> wakeup_;
};

class UINotificationHandler {
 public:
  UINotificationHandler();
  ~UINotificationHandler();
  UINotificationHandler(const UINotificationHandler&) = delete;
  UINotificationHandler& operator=(const UINotificationHandler&) = delete;

  // Connects the handler's own Redis connection (no key prefix) from the configuration of
  // this moment and starts the subscriber; a running subscriber is stopped first.
  void Start();
  // Ends the subscriber; connected clients stay until they unsubscribe.
  void Stop();
  // Publishes the notice; it reaches browsers (of this instance too) only through Redis.
  Status Notify(const InterfaceNotification& notice);

  std::shared_ptr<NotificationClient> Subscribe(std::string org_id);
  void Unsubscribe(const std::shared_ptr<NotificationClient>& client);

  // One message of the channel: decoded and delivered, or logged and dropped.
  void HandleIncomingRedisMessage(std::string_view message);

  void SetResubscribeDelayForTesting(std::chrono::milliseconds delay);

 private:
  void Deliver(const InterfaceNotification& notice);
  void StartUIPubSubConn(std::stop_token stop);

  services::RedisConnection cache_store_{""};
  std::mutex clients_mu_;
  std::map<std::string, std::set<std::shared_ptr<NotificationClient>>> clients_;
  std::mutex run_mu_;  // Start and Stop
  std::chrono::milliseconds resubscribe_delay_ = kUIResubscribeDelay;
  std::jthread subscriber_;
};

// The process-wide hub, started and stopped with the server.
UINotificationHandler& GlobalUINotificationHandler();

}  // namespace orv::dashboard::gatewaylink
