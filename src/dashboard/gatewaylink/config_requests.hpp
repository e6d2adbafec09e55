#pragma once
// Asking gateway nodes for their configuration: a signed "NoticeDashboardConfigRequest" on the
// cluster channel naming the node, answered by the node with its configuration (kept by
// gateway_configs). A node that just registered is asked a few seconds later, when it is
// listening; those delayed requests wait in one queue, sent by one task while the start-up
// holds a ConfigRequestSender. The task's thread ("config-requests") begins with the first
// request queued, so a server that no node registers with runs none.
//
//   ConfigRequestSender sender;                   // the start-up's, for the server's life
//   GetNodeConfig(node_id, host);                 // now
//   ScheduleConfigRequest(node_id, host);         // in 3 seconds
#include <chrono>
#include <cstdint>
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

// Queues a request for `delay` from now. Without a sender it waits for the next one.
void ScheduleConfigRequest(std::string node_id, std::string host,
                           std::chrono::milliseconds delay = kConfigRequestDelay);

// Sends the queued requests as they fall due while it lives; one at a time per process.
// Requests still waiting when it goes stay queued for the next sender.
class ConfigRequestSender {
 public:
  ConfigRequestSender();
  ~ConfigRequestSender();
  ConfigRequestSender(const ConfigRequestSender&) = delete;
  ConfigRequestSender& operator=(const ConfigRequestSender&) = delete;
};

}  // namespace orv::dashboard::gatewaylink
