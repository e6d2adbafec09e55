#pragma once
// The node's calls to the management server's node API: registration (a node id and the first
// nonce), the heartbeat, de-registration and the report of a key's quota trigger. Every call
// but the registration sends the node id and the nonce of the previous answer and keeps the
// nonce of its own answer (config::ServiceNonce), one call at a time (config::HoldNonceChain).
//
//   DashboardClient client({.connection_string = "http://dash:3000", .secret = s, .hostname = h});
//   if (client.Register()) ... client.Heartbeat() every 2 s ...
//   client.DeRegister();
#include <string>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/events/event.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::node {

struct DashboardEndpoint {
  std::string connection_string;  // the resources ("/register/node", ...) follow it directly
  std::string secret;             // the node secret
  std::string hostname;           // sent as "x-orv-hostname"
  bool insecure_skip_verify = false;
};

// The endpoint of the configuration: db_app_conf_options.connection_string, node_secret, and
// certificate checks skipped only with http_server_options use_ssl and ssl_insecure_skip_verify.
DashboardEndpoint EndpointOf(const config::Config& conf, std::string hostname);

// The name of this machine, sent to the server at registration.
std::string MachineHostname();

class DashboardClient {
 public:
  explicit DashboardClient(DashboardEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

  // One registration: GET /register/node. Success sets the node id (config::SetNodeID) and the
  // nonce. Errors, all but the last worth another try: the transport's (kUnavailable), "Response
  // failed with code N" (kRemote), "Failed to register node" (no "NodeID", kNotFound; the node
  // id is then empty), an answer that does not decode (kProtocol).
  Status Register() const;
  // One heartbeat: GET /register/ping. Errors: "dashboard is down? Heartbeat is failing"
  // (kUnavailable), a 403 (kPermissionDenied: the server no longer knows the node), "dashboard
  // is down? Heartbeat non-200 response" (kRemote), an answer that does not decode (kProtocol).
  Status Heartbeat() const;
  // DELETE /system/node. Errors: "deregister request failed with error ...", "deregister request
  // failed with status N", an answer that does not decode.
  Status DeRegister() const;
  // POST /system/key/quota_trigger with the meta record of a "TriggerExceeded" event. Errors:
  // "event type is currently not supported as a notification to the dashboard" for any other
  // meta record, the transport's, "Unexpected status code while trying to notify dashboard of a
  // key limit quota trigger.. Got N", an answer that does not decode.
  Status NotifyTriggerExceeded(const events::Json& meta) const;

 private:
  const DashboardEndpoint endpoint_;
};

}  // namespace orv::gatewaylib::node
