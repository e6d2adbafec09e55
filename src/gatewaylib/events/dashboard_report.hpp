#pragma once
// Where the webhook handler reports a key's quota trigger ("TriggerExceeded") to the
// management server: the node's registration client sets the report when the node takes its
// configuration from the server; without one nothing is reported.
#include <functional>

#include "gatewaylib/events/event.hpp"

namespace orv::gatewaylib::events {

void SetTriggerReport(std::function<void(const Json& meta)> report);
// The report of one "TriggerExceeded" firing's meta record; its outcome is the report's own.
void ReportTriggerExceeded(const Json& meta);

}  // namespace orv::gatewaylib::events
