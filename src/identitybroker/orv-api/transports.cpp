/*
 * Carries the broker's calls to the dashboard, its admin API and the gateway. Dispatch picks one
 * of three dispatchers by API name; the two dashboard ones hand the call to a custom dispatcher
 * when one is set, and otherwise, like the gateway one, they describe it as an HttpCall for
 * SendOverHttp. The result returns as body, status and optional error, which Dispatch splits into
 * the reply text and a DecodeOutcome. Addresses and error messages go through Redact before they
 * are logged here.
 */
#include <fmt/format.h>

#include "identitybroker/orv-api/api_log.hpp"
#include "identitybroker/orv-api/body_size.hpp"
#include "identitybroker/orv-api/orv_api.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::identitybroker::orvapi {
namespace curl = platform::curl;
namespace {

constexpr std::string_view kMask = "****";

enum class Api { User, Admin, Gateway };

// Config, path and body are references and method is a view, so a call must not outlive the
// arguments it was built from. The dispatchers build it as a temporary that lives just for the
// SendOverHttp call.
struct HttpCall {
  Api api;
  const EndpointConfig& config;
  const Endpoint& path;
  std::string_view method;
  const Body& body;
  curl::Header credential;
  std::string content_type;  // none for the server APIs
};

// Failures come back in the result. Without a response the status is 500 and the body is empty;
// with one, the server's own status and body are kept even when an error is set.
DispatchResult SendOverHttp(const OrvAPI& client, const HttpCall& call, std::string_view cred,
                            std::string_view secret_in_path = {}) {
  auto log = ApiLog();
  std::string address = call.config.Endpoint + ":" + call.config.Port + call.path;
  // The path can itself carry a secret, so the address is masked as a whole before it is logged.
  log.Debug("Calling: " + client.Redact(address, cred, secret_in_path));

  // Checked before any request is built. The log gets the masked reason, while the result holds
  // the error as it came; Dispatch masks that message again for its own log line.
  if (auto valid = curl::CheckWebUrl(address); !valid) {
    std::string why = client.Redact(valid.error().message, cred, secret_in_path);
    if (call.api == Api::Gateway) {
      log.Error("Failed to create request");
      log.Error(why);
    } else {
      log.WithError(why).Error("Failed to create request");
    }
    return {"", 500, valid.error()};
  }
  curl::HttpRequest request;
  request.method = std::string(call.method);
  request.url = address;
  // An absent body and an empty one are sent alike.
  request.body = call.body.value_or("");
  request.headers.push_back(call.credential);
  // Only gateway calls name a content type. For the others the header is removed explicitly,
  // because libcurl otherwise adds a form content type of its own to a POST.
  if (call.api == Api::Gateway)
    request.headers.push_back({"Content-Type", call.content_type});
  else
    request.removed_headers.push_back("Content-Type");
  request.connect_timeout = kCallConnectTimeout;
  request.timeout = kCallTotalTimeout;

  auto response = curl::Perform(request);
  // No server answered here: the 500 is the broker's own, and the error tells it apart from a 500
  // that was received.
  if (!response) return {"", 500, response.error()};
  int status = static_cast<int>(response->status);
  // 200 and 201 count as success, while 202, 204 and everything above go on to the error branch.
  // The size is logged before the body is moved into the result, since a moved-from string no
  // longer holds it.
  if (status < 202) {
    if (call.api == Api::User) log.Debug("GOT: " + SizeOf(response->body));
    if (call.api == Api::Gateway) log.Debug("API Response: " + SizeOf(response->body));
    return {std::move(response->body), status, std::nullopt};
  }
  std::string_view text;
  switch (call.api) {
    case Api::User:
      log.WithField("reponse_code", std::to_string(status))
          .Warning("Got: " + SizeOf(response->body));
      text = kDashboardNot200;
      break;
    case Api::Admin:
      log.Warning(fmt::format("Response code was: {}", status));
      log.Warning("Returned: " + SizeOf(response->body));
      text = kAdminNot200;
      break;
    case Api::Gateway:
      log.Warning(fmt::format("Response code was: {}", status));
      text = kGatewayNot200;
      break;
  }
  // The body stays with the error so that a caller can still read what the server said. A 401
  // becomes kPermissionDenied and other statuses kRemote; a 404, for instance, gives kRemote with
  // status 404.
  return {std::move(response->body), status,
          orv::Error(std::string(text),
                     status == 401 ? ErrorKind::kPermissionDenied : ErrorKind::kRemote, status)};
}

}  // namespace

// Works on its own copy of the text and masks each given secret in turn, along with both
// configured admin secrets, wherever it occurs.
std::string OrvAPI::Redact(std::string text, std::string_view cred, std::string_view extra) const {
  for (std::string_view secret : {cred, extra, std::string_view(DashboardConfig.AdminSecret),
                                  std::string_view(GatewayConfig.AdminSecret)}) {
    // An empty string is found at every position, so without this skip the loop below would insert
    // masks without end.
    if (secret.empty()) continue;
    // The search resumes behind the mask just written, so a secret made of asterisks cannot match
    // its own mask. With secret "abc", "k=abc&abc" first becomes "k=****&abc", and the search goes
    // on from position 6.
    for (auto at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

DispatchResult OrvAPI::DispatchDashboard(const Endpoint& path, std::string_view method,
                                         std::string_view user_cred, const Body& body,
                                         std::string_view secret_in_path) const {
  // A custom dispatcher replaces the HTTP call entirely. It is not given secret_in_path, which
  // serves only to mask the log.
  if (CustomDispatcher) return CustomDispatcher(path, method, user_cred, body);
  return SendOverHttp(*this,
                      {Api::User,
                       DashboardConfig,
                       path,
                       method,
                       body,
                       {"Authorization", std::string(user_cred)},
                       ""},
                      user_cred, secret_in_path);
}

DispatchResult OrvAPI::DispatchDashboardSuper(const Endpoint& path, std::string_view method,
                                              const Body& body) const {
  if (CustomSuperDispatcher) return CustomSuperDispatcher(path, method, body);
  // No credential is passed for masking: the one used here is the dashboard's admin secret, which
  // Redact covers from the configuration.
  return SendOverHttp(*this,
                      {Api::Admin,
                       DashboardConfig,
                       path,
                       method,
                       body,
                       {"admin-auth", DashboardConfig.AdminSecret},
                       ""},
                      {});
}

DispatchResult OrvAPI::DispatchGateway(const Endpoint& path, std::string_view method,
                                       const Body& body, std::string_view content_type) const {
  // The gateway has no custom dispatcher, so this goes over HTTP each time. An empty content type
  // means JSON.
  return SendOverHttp(*this,
                      {Api::Gateway,
                       GatewayConfig,
                       path,
                       method,
                       body,
                       {"X-Orv-Authorization", GatewayConfig.AdminSecret},
                       content_type.empty() ? "application/json" : std::string(content_type)},
                      {});
}

// Arguments that the chosen API has no use for are dropped: cred and secret_in_path reach only the
// dashboard call, content_type only the gateway call.
DecodeOutcome OrvAPI::Dispatch(const Endpoint& path, std::string_view method, std::string_view api,
                               std::string& reply, std::string_view cred, const Body& body,
                               std::string_view content_type,
                               std::string_view secret_in_path) const {
  DispatchResult result;
  if (api == kDashAPI) {
    result = DispatchDashboard(path, method, cred, body, secret_in_path);
  } else if (api == kGatewayAPI) {
    result = DispatchGateway(path, method, body, content_type);
  } else if (api == kDashSuperAPI) {
    result = DispatchDashboardSuper(path, method, body);
  } else {
    // An unknown API name sends nothing and leaves reply as the caller had it; status 0 shows that
    // no call was made.
    return {orv::Error(std::string(kBadAPIName), ErrorKind::kInvalidArgument), 0, false};
  }
  // Set before the error is looked at, so reply holds the server's body for a refused call too.
  // After a failure without a response it is empty.
  reply = std::move(result.body);
  if (!result.error) return {std::nullopt, result.status, true};
  ApiLog()
      .WithField("retCode", std::to_string(result.status))
      .WithField("dispatchErr", Redact(result.error->message, cred, secret_in_path))
      .Info("error");
  // The last value is false for a 401 and true for other failed calls, which lets a caller tell
  // refused credentials from the rest.
  return {result.error, result.status, result.status != 401};
}

}  // namespace orv::identitybroker::orvapi
