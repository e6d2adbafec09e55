/*
 * Posts a notification to the configured URL and retries through a delayed executor, so no thread
 * sleeps between tries. SendRequest makes at most one try per call and, on failure, queues a call
 * to itself with a higher count; SendInBackground queues the first try. A notification the queue
 * refuses is logged and dropped.
 */
#include "gatewaylib/apidef/notifications_manager.hpp"

#include <algorithm>

#include "gatewaylib/apidef/package_log.hpp"
#include "lib/executor/delayed_executor.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::apidef {

namespace {

constexpr int kMaxTries = 3;

// Created on first use and shared by the calls whose options name no executor.
lib::DelayedExecutor& SharedExecutor() {
  static lib::DelayedExecutor executor(2, 1024);
  return executor;
}

}  // namespace

void NotificationsManager::SendRequest(bool wait, int count, const std::string& notification,
                                       const NotifyOptions& options) const {
  if (OAuthKeyChangeURL.empty()) return;
  // `count` is the number of tries made: calls with 0, 1 and 2 post, and the queued call with 3
  // stops here.
  if (wait && count >= kMaxTries) {
    PackageLog().Error("Too many notification attempts, aborting.");
    return;
  }
  // (The wait before a retry is spent in the executor's queue.)

  platform::curl::HttpRequest req;
  req.method = "POST";
  req.url = OAuthKeyChangeURL;
  req.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", "Orv-Gatewy-Notifications"},
                 {"X-Orv-Shared-Secret", SharedSecret}};
  req.body = notification;
  req.timeout = options.timeout;
  // Keeps connecting from being allowed more time than the whole request.
  req.connect_timeout = std::min(options.timeout, req.connect_timeout);
  req.max_body = platform::curl::kUnreadBodyKept;  // only the status is read
  req.over_limit = platform::curl::BodyOverLimit::kCut;
  auto resp = platform::curl::Perform(req);
  if (!resp) {
    PackageLog().Error("Request failed, trying again in 10s. Error was: " + resp.error().message);
  } else if (resp->status != 200) {
    PackageLog().Error("Request returned non-200 status, trying again in 10s.");
  } else {
    return;
  }

  lib::DelayedExecutor& executor = options.executor ? *options.executor : SharedExecutor();
  // The call after the last try only logs that it gives up: no reason to wait for it.
  auto delay = count + 1 >= kMaxTries ? std::chrono::milliseconds(0) : options.retry_wait;
  // Captures copies, since the call may run after this object and the arguments are gone. An
  // executor given in the options is copied only as a pointer and must outlive the queued work.
  bool queued = executor.Submit(delay, [manager = *this, count, notification, options] {
    manager.SendRequest(true, count + 1, notification, options);
  });
  if (!queued) PackageLog().Error("Notification queue is full, dropping the notification.");
}

void NotificationsManager::SendInBackground(const std::string& notification,
                                            const NotifyOptions& options) const {
  // Checked before queueing, so a disabled manager takes no place in the queue.
  if (OAuthKeyChangeURL.empty()) return;
  lib::DelayedExecutor& executor = options.executor ? *options.executor : SharedExecutor();
  bool queued =
      executor.Submit(std::chrono::milliseconds(0), [manager = *this, notification, options] {
        manager.SendRequest(false, 0, notification, options);
      });
  if (!queued) PackageLog().Error("Notification queue is full, dropping the notification.");
}

}  // namespace orv::gatewaylib::apidef
