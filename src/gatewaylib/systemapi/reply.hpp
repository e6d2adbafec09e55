#pragma once
// The answers of the gateway's own endpoints (the control API's, an OAuth API's): the status
// reply record, the JSON writer they answer with, the 405 answer, and the wrappers put around
// an OAuth API's endpoints (method filter, security and no-cache headers).
#include <string>
#include <string_view>
#include <vector>

#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::systemapi {

struct ApiStatusMessage {
  std::string Status;  // "ok" or "error"
  std::string Message;
};
ORV_RECORD(ApiStatusMessage, (Status, "status"), (Message, "message"));

// A handler's answer: the status and the JSON text of the reply value.
struct Answer {
  int status = 200;
  std::string json;
};

template <class T>
Answer Reply(int status, const T& value) {
  return Answer{status, record::ToJson(value)};
}
Answer ErrorAnswer(int status, std::string_view message);
Answer OkAnswer(std::string_view message);

// "Content-Type: application/json", the status, the JSON text and a newline. A status other
// than 200 is counted as a "SystemAPIError" event named after the code.
void DoJSONWrite(platform::http::Response& response, int code, std::string_view json);
void DoJSONWrite(platform::http::Response& response, const Answer& answer);

// 405 {"status":"error","message":"Method not supported"}.
void MethodNotAllowedHandler(platform::http::Response& response);

// Passes only the listed methods (exact, case-sensitive) on; the others get the 405 above.
platform::http::Handler AllowMethods(platform::http::Handler next,
                                     std::vector<std::string> methods);

// Sets the no-sniff, XSS, frame, transport-security and no-cache headers, then calls next.
platform::http::Handler AddSecureAndCacheHeaders(platform::http::Handler next);

}  // namespace orv::gatewaylib::systemapi
