#pragma once
// The Zipkin tracer: spans sampled at the root of each trace, B3 propagation (read from the
// single "b3" header or the "X-B3-*" headers, written as "b3" alone) and finished spans posted
// to a collector as Zipkin's JSON (v2) in batches, from a thread of their own.
//
// Options (the tracing section's "options"):
//   {"reporter": {"url": "http://collector:9411/api/v2/spans", "batch_size": 100,
//                 "max_backlog": 1000},
//    "sampler": {"name": "" | "mod" | "count" | "boundary", "rate": 0.5, "salt": 7, "mod": 4}}
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gatewaylib/trace/span.hpp"
#include "lib/record/json.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::trace {

struct ZipkinReporterConfig {
  std::string URL;
  int BatchSize = 0;
  int MaxBacklog = 0;
};
ORV_RECORD(ZipkinReporterConfig, (URL, "url"), (BatchSize, "batch_size"),
           (MaxBacklog, "max_backlog"));

struct ZipkinSamplerConfig {
  std::string Name;
  double Rate = 0;
  std::int64_t Salt = 0;
  std::uint64_t Mod = 0;
};
ORV_RECORD(ZipkinSamplerConfig, (Name, "name"), (Rate, "rate"), (Salt, "salt"), (Mod, "mod"));

struct ZipkinConfig {
  ZipkinReporterConfig Reporter;
  ZipkinSamplerConfig Sampler;
};
ORV_RECORD(ZipkinConfig, (Reporter, "reporter"), (Sampler, "sampler"));

Result<ZipkinConfig> LoadZipkinConfig(const std::map<std::string, record::Json>& options);

// Whether a new trace (by the low 64 bits of its id) is recorded.
using Sampler = std::function<bool(std::uint64_t trace_id_low)>;
// The sampler the settings name; errors "zipkin: unknown sampler <name>" and the rate ranges.
Result<Sampler> GetSampler(const ZipkinSamplerConfig& settings);

// The tracer of `service`; "zipkin: missing url" without a collector URL.
Result<std::shared_ptr<Tracer>> InitZipkin(const std::string& service,
                                           const std::map<std::string, record::Json>& options);

// The context that headers carry: "b3" when it is present and not empty, else the "X-B3-*"
// headers (names in any case; of a name sent twice the later value counts).
Result<SpanContext> ExtractB3(const platform::http::Headers& headers);

}  // namespace orv::gatewaylib::trace
