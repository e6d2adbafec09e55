/*
 * Streams UI notices to a browser as server-sent events. The request subscribes a client for the
 * user's organisation, and the stream then ties that client to its writer: a wakeup drains the
 * client's queued frames into the writer, and closing the writer ends the subscription.
 */
#include <fmt/format.h>

#include <mutex>

#include "dashboard/gatewaylink/api/handlers.hpp"
#include "dashboard/gatewaylink/notice_hub.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink::api {
namespace {

orv::log::Entry NotificationsLog() {
  return orv::log::Shared().WithField("prefix", "ui-notifications");
}

}  // namespace

void GetNotifications(web::APIContext& ctx) {
  // A user without an organisation sees only the notices that name none.
  std::string org = ctx.Session ? ctx.Session->UserData.OrgID : std::string();
  auto& response = ctx.Response();
  response.Header().Set("Content-Type", "text/event-stream");
  response.Header().Set("Cache-Control", "no-cache");
  response.Header().Set("Connection", "keep-alive");
  auto client = GlobalUINotificationHandler().Subscribe(std::move(org));
  response.StartStream([client](std::shared_ptr<platform::http::StreamWriter> writer) {
    // One drain at a time keeps the frames in the order they were queued.
    auto draining = std::make_shared<std::mutex>();
    std::weak_ptr<NotificationClient> weak = client;
    writer->OnClose([client] { GlobalUINotificationHandler().Unsubscribe(client); });
    // The client keeps this callback, so the callback holds the client weakly; a strong pointer
    // here would make the client own itself.
    client->SetWakeup([weak, writer, draining] {
      auto self = weak.lock();
      if (!self) return;
      // Taken before TakeAll, not just around Write: otherwise a second wakeup could take later
      // frames and write them first.
      std::lock_guard lock(*draining);
      for (auto& frame : self->TakeAll()) {
        NotificationsLog().Debug(fmt::format("Sending notification: {}", frame));
        // A failed write is only logged, as unsubscribing is left to the OnClose callback.
        if (!writer->Write(std::move(frame))) {
          NotificationsLog().Info("Error sending notification: the stream is closed");
        }
      }
    });
  });
}

}  // namespace orv::dashboard::gatewaylink::api
