#pragma once
// Asking gateway nodes for their configuration: a signed "NoticeDashboardConfigRequest" on the
// cluster channel naming the node, answered by the node with its configuration (kept by
// gateway_configs). A node that just registered is asked a few seconds later, when it is
// listening; those delayed requests wait in one queue served by one task that the start-up
// runs.
//
//   GetNodeConfig(node_id, host);                 // now
//   ScheduleConfigRequest(node_id, host);         // in 3 seconds
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/record/json.hpp"

namespace orv::dashboard::gatewaylink {

inline constexpr std::chrono::seconds kConfigRequestDelay{3};

struct GetConfigPayload {
  std::string FromHostname;
  std::string FromNodeID;
  std::int64_t TimeStamp = 0;
};
ORV_RECORD(GetConfigPayload, (FromHostname, "FromHostname"), (FromNodeID, "FromNodeID"),
           (TimeStamp, "TimeStamp"));

// Publishes the request through the main notifier; its result is not examined.
void GetNodeConfig(std::string_view node_id, std::string_view host);

// Queues a request for `delay` from now.
void ScheduleConfigRequest(std::string node_id, std::string host,
                           std::chrono::milliseconds delay = kConfigRequestDelay);

// Sends the queued requests as they fall due until `stop` is requested; requests still waiting
// then stay queued for the next run.
void RunConfigRequests(std::stop_token stop);

}  // namespace orv::dashboard::gatewaylink
