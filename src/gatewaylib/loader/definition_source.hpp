#pragma once
// Where API definitions come from: the files of a folder, or the management server's node API.
// A definition that does not decode completely is not returned (logged at error): a field
// that failed to decode may be the one that secures the API.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::loader {

using Definitions = std::vector<std::shared_ptr<apidef::APIDefinition>>;

// Every "*.json" file directly inside the folder, in name order.
Definitions FromDir(const std::string& dir);

// The node API's definitions call: GET <endpoint> with the node secret, the node id the server
// assigned (config::NodeID) and the nonce of the previous answer (config::ServiceNonce, shared
// with the policy call and the heartbeat, one call at a time); every answer's nonce is kept
// for the next call.
class DashboardSource {
 public:
  // Errors: "login failure, Response was: <body>" (403), "dashboard API error, response was:
  // <body>" (other statuses), both asking the node to register again (config::ReLogin);
  // "failed to decode body: ..." (the nonce is then kept).
  Result<Definitions> Fetch(const std::string& endpoint, const std::string& secret);
};

}  // namespace orv::gatewaylib::loader
