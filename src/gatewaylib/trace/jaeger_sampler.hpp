#pragma once
// The samplers of the Jaeger tracer, which decide at the first span of a new trace whether it
// is recorded, and tag that span with "sampler.type" and "sampler.param":
//
//   "const"          every trace (param not 0) or none
//   "probabilistic"  a trace whose id falls below param (0 to 1) of the id range
//   "ratelimiting"   at most param traces a second (a leaky bucket holding max(param, 1))
//   "remote"         (also an empty type) asks the sampling server for its strategy, first at
//                    once and then every refresh interval, and samples at param (0.001 when 0)
//                    until it answers; a per-operation answer gives each operation (up to
//                    "maxOperations") its own rate with a lower bound of traces a second.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/jaeger/batch.hpp"

namespace orv::gatewaylib::trace {

struct JaegerSamplerConfig {
  std::string type;
  double param = 0;
  std::string sampling_server_url;                // "http://127.0.0.1:5778/sampling" when empty
  std::chrono::milliseconds refresh_interval{0};  // a minute when 0
  int max_operations = 0;                         // 2000 when 0
};

struct SamplingDecision {
  bool sampled = false;
  std::vector<platform::jaeger::Tag> tags;
};

class JaegerSampler {
 public:
  virtual ~JaegerSampler() = default;
  virtual SamplingDecision IsSampled(std::uint64_t trace_id_low, const std::string& operation) = 0;
  // Ends a remote sampler's refreshes.
  virtual void Close() {}
};

// Errors: an unknown type ("unknown sampler type <type>"), a probabilistic rate outside 0 to 1.
Result<std::unique_ptr<JaegerSampler>> MakeJaegerSampler(const JaegerSamplerConfig& config,
                                                         const std::string& service);

}  // namespace orv::gatewaylib::trace
