#pragma once
// The HTTP side of the script API: `OrvMakeHttpRequest` and `OrvBatchRequest`. Each takes the
// JSON text a script passed and answers the JSON text handed back, or none (the script sees
// undefined) after logging why. Every call is bounded by `limit`, the time left of the run.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/jsvm/scriptapi/script_host.hpp"
#include "lib/record/record.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::jsvm {

struct OrvJSHttpRequest {
  std::string Method;
  std::string Body;
  std::map<std::string, std::string> Headers;
  std::string Domain;
  std::string Resource;
  std::map<std::string, std::string> FormData;
};
ORV_RECORD(OrvJSHttpRequest, (Method, "Method"), (Body, "Body"), (Headers, "Headers"),
           (Domain, "Domain"), (Resource, "Resource"), (FormData, "FormData"));

struct BatchRequestEntry {
  std::string Method;
  std::map<std::string, std::string> Headers;
  std::string Body;
  std::string RelativeURL;
};
ORV_RECORD(BatchRequestEntry, (Method, "method"), (Headers, "headers"), (Body, "body"),
           (RelativeURL, "relative_url"));

struct BatchRequestStructure {
  std::vector<BatchRequestEntry> Requests;
  bool SuppressParallelExecution = false;
};
ORV_RECORD(BatchRequestStructure, (Requests, "requests"),
           (SuppressParallelExecution, "suppress_parallel_execution"));

// How `OrvMakeHttpRequest` sends its call (the request as built, its time limit in
// `timeout`). The node's start-up installs the proxy's, which sends it with the transport
// settings of the VM's API (`host.spec`; the gateway's alone for the event handlers' VM): its
// forward proxy, the client certificate and the public-key pins for the dialled host, as the
// API's forwarded requests are sent. Until one is installed (a process without a node) calls
// go straight out through libcurl, checked unless the gateway or the API skips verification.
using ScriptTransport = std::function<Result<platform::curl::HttpResponse>(
    const ScriptHost& host, const platform::curl::HttpRequest& request)>;
void SetScriptTransport(ScriptTransport transport);

std::optional<std::string> MakeHttpRequest(const ScriptHost& host, std::string_view text,
                                           std::chrono::milliseconds limit);
std::optional<std::string> BatchRequest(const ScriptHost& host, std::string_view text,
                                        std::chrono::milliseconds limit);

// The body sent for a request: "Body" when not empty, else the URL-encoded "FormData" (names
// in sorted order), else none.
std::string RequestBody(const OrvJSHttpRequest& request);

}  // namespace orv::gatewaylib::jsvm
