#pragma once
// The Jaeger tracer: its configuration read from the tracing options (written out as YAML and
// read back, as the client's own files are), the "uber-trace-id" propagation
// ("<trace>:<span>:<parent>:<flags>") with baggage ("uberctx-<key>" headers and the
// "jaeger-baggage" list) and the debug header ("jaeger-debug-id"), all four names
// configurable under "headers"; the samplers of jaeger_sampler.hpp; and finished sampled spans
// sent to an agent over UDP or to a collector over HTTP (platform/jaeger), in batches of the
// service's process with its "tags".
//
// Options (the tracing section's "options"):
//   {"sampler": {"type": "const", "param": 1},
//    "reporter": {"localAgentHostPort": "jaeger:6831", "queueSize": 100,
//                 "bufferflushinterval": "1s"},
//    "tags": [{"key": "zone", "value": "eu"}]}
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/trace/jaeger_sampler.hpp"
#include "gatewaylib/trace/span.hpp"
#include "lib/record/json.hpp"
#include "platform/jaeger/reporter.hpp"

namespace orv::gatewaylib::trace {

struct JaegerHeaders {
  std::string debug_header = "jaeger-debug-id";
  std::string baggage_header = "jaeger-baggage";
  std::string trace_context_header = "uber-trace-id";
  std::string baggage_prefix = "uberctx-";
};

struct JaegerConfig {
  std::string service_name;
  bool disabled = false;
  std::vector<platform::jaeger::Tag> tags;
  JaegerSamplerConfig sampler;
  bool log_spans = false;
  platform::jaeger::ReporterOptions reporter;
  JaegerHeaders headers;
};

// What the options say; keys that do not fit leave their defaults.
JaegerConfig LoadJaegerConfig(const std::map<std::string, record::Json>& options);

// A non-empty service replaces the configuration's "serviceName"; "disabled" gives a tracer
// whose spans record nothing. Errors: no service name, the sampler's, the reporter's.
Result<std::shared_ptr<Tracer>> InitJaeger(const std::string& service,
                                           const std::map<std::string, record::Json>& options);

}  // namespace orv::gatewaylib::trace
