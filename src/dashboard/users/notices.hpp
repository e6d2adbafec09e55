#pragma once
// Where the users subsystem announces its changes: web-client notices (a user or group added
// or removed) and cluster notices to the gateways (an organisation added, changed or
// removed). The gateway link installs the publishers at start; until then, and in processes
// without it, the announcements go nowhere. Publishing never fails the change that caused it.
#include <functional>
#include <string>
#include <string_view>

#include "lib/record/time.hpp"

namespace orv::dashboard::users {

// A notice for the browsers of one organisation.
struct UINotice {
  std::string Type;  // "info" for additions, "warning" for removals
  std::string Message;
  std::string OrgID;
  record::Time Timestamp;
};

using UINoticePublisher = std::function<void(const UINotice&)>;
using ClusterNoticePublisher =
    std::function<void(std::string_view command, std::string_view payload)>;

void SetUINoticePublisher(UINoticePublisher publisher);
void SetClusterNoticePublisher(ClusterNoticePublisher publisher);

// Stamps the notice with the current time and hands it to the publisher.
void NotifyUI(std::string type, std::string message, std::string org_id);
// "OrgAdded", "OrgChanged", "OrgRemoved" with the organisation id as payload.
void NotifyCluster(std::string_view command, std::string_view payload);

}  // namespace orv::dashboard::users
