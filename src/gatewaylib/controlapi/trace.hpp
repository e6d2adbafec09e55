#pragma once
// The trace endpoint ("/debug"): a throw-away chain built from the definition sent, one request
// run through it, and what happened (both messages in wire form and the build's log lines).
// The chain, its spec, its router and its logger belong to the request alone; the node's API
// registry, listeners and process-wide managers are left as they are.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/controlapi/services.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

struct TraceHttpRequest {
  std::string Method;
  std::string Path;
  std::string Body;
  std::map<std::string, std::vector<std::string>> Headers;
};
ORV_RECORD(TraceHttpRequest, (Method, "method"), (Path, "path"), (Body, "body"),
           (Headers, "headers"));

struct TraceResponse {
  std::string Message;
  std::string Response;
  std::string Logs;
};
ORV_RECORD(TraceResponse, (Message, "message"), (Response, "response"), (Logs, "logs"));

// The request a trace runs: method and path (with its query) from the record, the body, each
// header value under its canonical name. Fails for a path that is no request target.
Result<platform::http::Request> ToRequest(const TraceHttpRequest& trace);

// The request and the answer in HTTP/1.1 wire form, bodies included.
std::string DumpRequest(const platform::http::Request& request);
std::string DumpResponse(int status, const platform::http::Headers& headers,
                         std::string_view body);

void TraceHandler(const NodeServices& services, platform::http::Request& request,
                  platform::http::Response& response);

}  // namespace orv::gatewaylib::controlapi
