#pragma once
// What the server and the gateway nodes say to each other over Redis: signed notifications
// on the cluster channel and unsigned key-space messages.
#include <string>
#include <string_view>

#include "lib/record/json.hpp"
#include "lib/record/record.hpp"

namespace orv::dashboard::gatewaylink {

// Channel names are the same for every instance: they carry no key prefix.
inline constexpr std::string_view kClusterChannel = "orv.cluster.notifications";
inline constexpr std::string_view kKeySpaceChannel = "orv.cluster.keyspace.ops";

using NotificationCommand = std::string;

// Commands this server publishes on the cluster channel.
inline constexpr std::string_view kApiUpdated = "ApiUpdated";
inline constexpr std::string_view kApiRemoved = "ApiRemoved";
inline constexpr std::string_view kPolicyChanged = "PolicyChanged";
inline constexpr std::string_view kOrgAdded = "OrgAdded";
inline constexpr std::string_view kOrgChanged = "OrgChanged";
inline constexpr std::string_view kOrgRemoved = "OrgRemoved";
inline constexpr std::string_view kNoticeConfigUpdated = "NoticeConfigUpdated";
inline constexpr std::string_view kNoticeDashboardConfigRequest = "NoticeDashboardConfigRequest";
inline constexpr std::string_view kNoticeDashboardZeroConf = "NoticeDashboardZeroConf";
// The one command read from the channel: a node reporting its configuration.
inline constexpr std::string_view kNoticeGatewayConfigResponse = "NoticeGatewayConfigResponse";

// One message of the cluster channel. The signature is standard Base64 of the RSA signature
// of the payload alone, empty when the server has no signing key.
struct Notification {
  NotificationCommand Command;
  std::string Payload;
  std::string Signature;
};
ORV_RECORD(Notification, (Command, "command"), (Payload, "payload"), (Signature, "signature"));

// The body of organisation webhooks and of key-space messages.
struct WebhookMeta {
  std::string Event;
  record::Json Data;
};
ORV_RECORD(WebhookMeta, (Event, "event"), (Data, "data"));

}  // namespace orv::dashboard::gatewaylink
