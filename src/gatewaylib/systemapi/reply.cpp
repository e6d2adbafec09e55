/*
 * Builds and sends the JSON answers of the gateway's own endpoints, and wraps handlers. A message
 * is serialised into an Answer, which DoJSONWrite sends with its status. Of the wrappers, one may
 * answer in place of the inner handler and the other sets headers before calling it.
 */
#include "gatewaylib/systemapi/reply.hpp"

#include <algorithm>

#include "gatewaylib/systemapi/instrumentation.hpp"

namespace orv::gatewaylib::systemapi {

Answer ErrorAnswer(int status, std::string_view message) {
  return Reply(status, ApiStatusMessage{"error", std::string(message)});
}

Answer OkAnswer(std::string_view message) {
  return Reply(200, ApiStatusMessage{"ok", std::string(message)});
}

void DoJSONWrite(platform::http::Response& response, int code, std::string_view json) {
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(code);
  std::string body;
  // The extra byte is for the newline, so text and newline go out in a single Write.
  body.reserve(json.size() + 1);
  body.append(json);
  body.push_back('\n');
  response.Write(body);
  // Other success codes count as well: a 201 records the event "201".
  if (code != 200) {
    std::string event = std::to_string(code);
    Instrumentation().NewJob("SystemAPIError").Event(event);
  }
}

void DoJSONWrite(platform::http::Response& response, const Answer& answer) {
  DoJSONWrite(response, answer.status, answer.json);
}

void MethodNotAllowedHandler(platform::http::Response& response) {
  DoJSONWrite(response, ErrorAnswer(405, "Method not supported"));
}

platform::http::Handler AllowMethods(platform::http::Handler next,
                                     std::vector<std::string> methods) {
  return [next = std::move(next), methods = std::move(methods)](
             platform::http::Request& request, platform::http::Response& response) {
    if (std::find(methods.begin(), methods.end(), request.method) == methods.end()) {
      return MethodNotAllowedHandler(response);
    }
    next(request, response);
  };
}

platform::http::Handler AddSecureAndCacheHeaders(platform::http::Handler next) {
  return [next = std::move(next)](platform::http::Request& request,
                                  platform::http::Response& response) {
    // Set before next runs, so they are also on replies that an inner wrapper writes, such as a
    // 405. A handler further in can still replace them.
    auto& headers = response.Header();
    headers.Set("X-Content-Type-Options", "nosniff");
    headers.Set("X-XSS-Protection", "1; mode=block");
    headers.Set("X-Frame-Options", "DENY");
    // The age is in seconds: 63072000 is 730 days.
    headers.Set("Strict-Transport-Security", "max-age=63072000; includeSubDomains");
    headers.Set("Cache-Control", "no-cache, no-store, must-revalidate");
    headers.Set("Pragma", "no-cache");
    headers.Set("Expires", "0");
    next(request, response);
  };
}

}  // namespace orv::gatewaylib::systemapi
