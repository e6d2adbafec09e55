#pragma once
// The Jaeger tracer, as far as this node goes: its configuration read from the tracing
// options (written out as YAML and read back, as the client's own files are), spans with
// Jaeger's "uber-trace-id" propagation ("<trace>:<span>:<parent>:<flags>", the header's name
// configurable) and its "const" and "probabilistic" samplers. Finished spans are not sent to
// an agent or a collector: the reporter only logs them when "logSpans" is on.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/trace/span.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::trace {

struct JaegerConfig {
  std::string service_name;
  bool disabled = false;
  std::vector<std::pair<std::string, std::string>> tags;
  std::string sampler_type;  // "const", "probabilistic"; anything else samples at 0.001
  double sampler_param = 0;
  bool log_spans = false;
  std::string local_agent_host_port;
  std::string collector_endpoint;
  std::string trace_context_header = "uber-trace-id";
};

// What the options say; keys that do not fit leave their defaults.
JaegerConfig LoadJaegerConfig(const std::map<std::string, record::Json>& options);

// A non-empty service replaces the configuration's "serviceName"; "disabled" gives a tracer
// whose spans record nothing.
Result<std::shared_ptr<Tracer>> InitJaeger(const std::string& service,
                                           const std::map<std::string, record::Json>& options);

}  // namespace orv::gatewaylib::trace
