#pragma once
// Where an API reports changes of its OAuth keys, and the sender of those reports.
#include <chrono>
#include <string>
#include <type_traits>

#include "lib/record/json.hpp"

namespace orv::lib {
class DelayedExecutor;
}  // namespace orv::lib

namespace orv::gatewaylib::apidef {

struct NotifyOptions {
  std::chrono::milliseconds retry_wait{10000};  // between tries
  std::chrono::milliseconds timeout{10000};     // of each POST
  lib::DelayedExecutor* executor = nullptr;     // the package's shared one when null
};

struct NotificationsManager {
  std::string SharedSecret;       // sent with every notification
  std::string OAuthKeyChangeURL;  // empty = no notifications

  // Posts the notification (its JSON text) to OAuthKeyChangeURL. A failed try is retried on
  // the executor after retry_wait, three tries in all; the call after the third failure logs
  // "Too many notification attempts, aborting.". The gateway calls it with wait false and
  // count 0; retries call it with wait true and the number of tries made.
  void SendRequest(bool wait, int count, const std::string& notification,
                   const NotifyOptions& options = {}) const;
  // The first try (SendRequest with wait false and count 0) on the executor: the caller does
  // not wait for the POST.
  void SendInBackground(const std::string& notification, const NotifyOptions& options = {}) const;
  template <class T>
  requires(!std::is_convertible_v<T, std::string>) void SendRequest(
      bool wait, int count, const T& notification, const NotifyOptions& options = {}) const {
    SendRequest(wait, count, record::ToJson(notification), options);
  }
};
ORV_RECORD(NotificationsManager, (SharedSecret, "shared_secret"),
           (OAuthKeyChangeURL, "oauth_on_keychange_url"));

}  // namespace orv::gatewaylib::apidef
