#pragma once
// The HTTP side of the script API: `OrvMakeHttpRequest` and `OrvBatchRequest`. Each takes the
// JSON text a script passed and answers the JSON text handed back, or none (the script sees
// undefined) after logging why. Every call is bounded by `limit`, the time left of the run.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/jsvm/script_host.hpp"
#include "lib/record/record.hpp"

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

std::optional<std::string> MakeHttpRequest(const ScriptHost& host, std::string_view text,
                                           std::chrono::milliseconds limit);
std::optional<std::string> BatchRequest(const ScriptHost& host, std::string_view text,
                                        std::chrono::milliseconds limit);

// The body sent for a request: "Body" when not empty, else the URL-encoded "FormData" (names
// in sorted order), else none.
std::string RequestBody(const OrvJSHttpRequest& request);

}  // namespace orv::gatewaylib::jsvm
