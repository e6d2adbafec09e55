#pragma once
// The steps of RedisNotifier::Notify for a caller that publishes the notice itself, on an I/O
// thread's pipelined connection to the notifier's Redis node:
//
//   auto text = SignedNotice(notification);               // none: not sent (logged)
//   ... PUBLISH notifier->channel() *text ...
//   NoticeSent(outcome);                                   // false: not sent (logged)
#include <optional>
#include <string>

#include "gatewaylib/notify/notification.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::notify {

// The notice signed with the node secret in force, as JSON; none when it cannot be signed
// (logged).
std::optional<std::string> SignedNotice(const Notification& notification);

// Whether publishing it went well; an error is logged unless it says Redis is down.
bool NoticeSent(const Status& published);

}  // namespace orv::gatewaylib::notify
