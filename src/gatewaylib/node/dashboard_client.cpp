/*
 * Makes the node's HTTP calls to the management server and keeps the node id and nonce that tie
 * them together. Each call builds its request, takes the nonce chain, sends, checks the status and
 * decodes the JSON answer. Registration stores the id and the first nonce; the other calls send
 * both and replace the nonce with the one they get back, so the chain must be held from reading
 * the nonce to storing the next.
 */
#include "gatewaylib/node/dashboard_client.hpp"

#include <unistd.h>

#include "gatewaylib/config/node_registration.hpp"
#include "gatewaylib/config/service_nonce.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::node {
namespace {

log::Entry DashboardLog() { return log::Get().WithField("prefix", "dashboard"); }

// The server's answer as the node reads it: "Message" (an object of texts) and "Nonce", keys
// in any letter case.
struct NodeAnswer {
  record::Json message = record::Json::object();
  std::string nonce;
};

// Fails only when the body is not a JSON object or the nonce is neither text nor null. A missing
// nonce gives an empty one, and a "Message" that is not an object is passed over, leaving the
// empty object.
Result<NodeAnswer> DecodeAnswer(const std::string& body) {
  auto reply = record::ParseJsonOrDiscarded(body);
  if (reply.is_discarded() || !reply.is_object()) {
    return Fail("failed to decode the node API's answer: " + body, ErrorKind::kProtocol);
  }
  NodeAnswer answer;
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    // Lowering the key accepts "Nonce" and "nonce" alike.
    std::string key = record::ToLowerAscii(it.key());
    if (key == "nonce" && !it->is_null()) {
      if (!it->is_string()) return Fail("failed to decode the node API's answer: " + body, ErrorKind::kProtocol);
      answer.nonce = it->get<std::string>();
    } else if (key == "message" && it->is_object()) {
      answer.message = *it;
    }
  }
  return answer;
}

platform::curl::HttpRequest RequestTo(const DashboardEndpoint& endpoint, std::string method,
                                      std::string_view resource) {
  platform::curl::HttpRequest request;
  request.method = std::move(method);
  request.url = endpoint.connection_string + std::string(resource);
  request.insecure_skip_verify = endpoint.insecure_skip_verify;
  request.headers = {{"authorization", endpoint.secret}, {"x-orv-hostname", endpoint.hostname}};
  return request;
}

// The node id and the nonce of the previous answer, as the calls after registration send them.
void AddNodeHeaders(platform::curl::HttpRequest& request) {
  // Call this with the nonce chain held; otherwise another call could replace the nonce between
  // this read and the send.
  request.headers.emplace_back("x-orv-nodeid", config::NodeID());
  request.headers.emplace_back("x-orv-nonce", config::ServiceNonce());
}

// Keeps the nonce of a 200 answer.
Status KeepNonce(const std::string& body) {
  auto answer = DecodeAnswer(body);
  if (!answer) return std::unexpected(answer.error());
  // An answer without a nonce stores an empty one, replacing the previous.
  config::SetServiceNonce(answer->nonce);
  return {};
}

}  // namespace

DashboardEndpoint EndpointOf(const config::Config& conf, std::string hostname) {
  return {.connection_string = conf.DBAppConfOptions.ConnectionString,
          .secret = conf.NodeSecret,
          .hostname = std::move(hostname),
          .insecure_skip_verify =
              conf.HttpServerOptions.UseSSL && conf.HttpServerOptions.SSLInsecureSkipVerify};
}

std::string MachineHostname() {
  // The zeroed buffer and the size less one keep a terminator even when a long name is cut.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

Status DashboardClient::Register() const {
  DashboardLog().Info("Registering gateway node with Dashboard");
  auto request = RequestTo(endpoint_, "GET", "/register/node");
  // Held until return, so no other call of this client sends a nonce while the first one is being
  // fetched. The request carries neither node id nor nonce.
  auto chain = config::HoldNonceChain();
  auto response = platform::curl::Perform(request);
  if (!response) return Fail(response.error().message, ErrorKind::kUnavailable);
  if (response->status != 200) {
    return Fail("Response failed with code " + std::to_string(response->status), ErrorKind::kRemote);
  }
  auto answer = DecodeAnswer(response->body);
  if (!answer) return std::unexpected(answer.error());
  // Unlike the keys of the answer itself, "NodeID" is looked up in exactly this letter case.
  auto id = answer->message.find("NodeID");
  std::string node_id = id != answer->message.end() && id->is_string() ? id->get<std::string>() : "";
  // Set before the check, so an answer without an id also clears the id of an earlier
  // registration.
  config::SetNodeID(node_id);
  if (node_id.empty()) return Fail("Failed to register node", ErrorKind::kNotFound);
  DashboardLog().WithField("id", node_id).Info("Node Registered");
  config::SetServiceNonce(answer->nonce);
  DashboardLog().Debug("Registration Finished: Nonce Set: " + answer->nonce);
  return {};
}

Status DashboardClient::Heartbeat() const {
  auto request = RequestTo(endpoint_, "GET", "/register/ping");
  auto chain = config::HoldNonceChain();
  AddNodeHeaders(request);
  auto response = platform::curl::Perform(request);
  if (!response) return Fail("dashboard is down? Heartbeat is failing", ErrorKind::kUnavailable);
  // Told apart from other statuses because the caller answers it by registering again, not by
  // waiting for the next beat.
  if (response->status == 403) {
    return Fail("the node is not registered with the dashboard", ErrorKind::kPermissionDenied);
  }
  if (response->status != 200) {
    return Fail("dashboard is down? Heartbeat non-200 response", ErrorKind::kRemote);
  }
  return KeepNonce(response->body);
}

Status DashboardClient::DeRegister() const {
  // The server's node API serves de-registration under DELETE.
  auto request = RequestTo(endpoint_, "DELETE", "/system/node");
  // Taken before the headers are added, as they read the current nonce.
  auto chain = config::HoldNonceChain();
  AddNodeHeaders(request);
  auto response = platform::curl::Perform(request);
  if (!response) {
    return Fail("deregister request failed with error " + response.error().message,
                ErrorKind::kUnavailable);
  }
  if (response->status != 200) {
    return Fail("deregister request failed with status " + std::to_string(response->status),
                ErrorKind::kRemote);
  }
  // A 200 whose body does not decode is still returned as an error, though the server has answered
  // the request.
  if (auto kept = KeepNonce(response->body); !kept) return kept;
  DashboardLog().Info("De-registered.");
  return {};
}

// Decodes the meta record first, so an unsupported event fails without a request. Transport and
// status failures are logged here as well as returned.
Status DashboardClient::NotifyTriggerExceeded(const events::Json& meta) const {
  events::EventTriggerExceededMeta trigger;
  // "trigger_limit" must be present: it marks the one kind of meta record this call accepts.
  if (!meta.is_object() || !meta.contains("trigger_limit") ||
      !record::FromJsonValue(meta, trigger)) {
    return Fail("event type is currently not supported as a notification to the dashboard",
                ErrorKind::kInvalidArgument);
  }
  auto log = log::Get().Base();
  auto request = RequestTo(endpoint_, "POST", "/system/key/quota_trigger");
  // Replaces the headers RequestTo set, so this call sends no "x-orv-hostname". The node headers
  // must be added after this line or they would be lost.
  request.headers = {{"authorization", endpoint_.secret}};
  request.body = record::ToJson(trigger) + "\n";
  auto chain = config::HoldNonceChain();
  AddNodeHeaders(request);
  auto response = platform::curl::Perform(request);
  if (!response) {
    log.Error("Request failed with error " + response.error().message);
    return Fail(response.error().message, ErrorKind::kUnavailable);
  }
  if (response->status != 200) {
    std::string message =
        "Unexpected status code while trying to notify dashboard of a key limit quota trigger.. "
        "Got " + std::to_string(response->status);
    log.Error(message);
    return Fail(message, ErrorKind::kRemote);
  }
  return KeepNonce(response->body);
}

}  // namespace orv::gatewaylib::node
