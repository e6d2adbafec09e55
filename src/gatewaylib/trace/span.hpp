#pragma once
// The span model the gateway traces with: a span context that crosses process boundaries in
// headers, spans that record a named, timed piece of work with tags and annotations, and the
// tracer that makes them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::trace {

// Where a span stands in its trace. An all-zero context ("empty") carries nothing.
struct SpanContext {
  std::uint64_t trace_id_high = 0;  // 0 for 64-bit trace ids
  std::uint64_t trace_id_low = 0;
  std::uint64_t span_id = 0;
  std::optional<std::uint64_t> parent_id;
  bool debug = false;
  std::optional<bool> sampled;  // nullopt: not decided yet
  // Items that travel with the trace (Jaeger's baggage); tracers without baggage leave it empty.
  std::vector<std::pair<std::string, std::string>> baggage;
  // A debug trace asked for by the caller before any span exists (Jaeger's debug header).
  std::string debug_id;

  bool Empty() const {
    return trace_id_high == 0 && trace_id_low == 0 && span_id == 0 && !parent_id && !debug &&
           !sampled && baggage.empty() && debug_id.empty();
  }
};

using Tags = std::vector<std::pair<std::string, std::string>>;

struct StartOptions {
  std::optional<SpanContext> child_of;  // the parent; a new trace without one
  Tags tags;
};

class Tracer;

class Span {
 public:
  virtual ~Span() = default;
  virtual SpanContext Context() const = 0;
  // Ends the span now; later calls do nothing.
  virtual void Finish() = 0;
  virtual void SetOperationName(std::string name) = 0;
  virtual void SetTag(std::string key, std::string value) = 0;
  // A tag whose value is a number; tracers without typed tags keep its decimal text.
  virtual void SetNumberTag(std::string key, std::int64_t value) {
    SetTag(std::move(key), std::to_string(value));
  }
  // One annotation per field, "key value", all at the same moment.
  virtual void LogFields(const Tags& fields) = 0;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual std::string Name() const = 0;
  virtual void Close() = 0;
  // The context a request's headers carry; an error when they carry none or a malformed one.
  virtual Result<SpanContext> Extract(const platform::http::Headers& headers) const = 0;
  // Writes the context into outgoing headers.
  virtual Status Inject(const SpanContext& context, platform::http::Headers& headers) const = 0;
  virtual std::unique_ptr<Span> StartSpan(std::string operation, StartOptions options) = 0;
};

// The tracer that records nothing: its spans keep no data, Extract finds no context and
// Inject writes nothing.
class NoopTracer final : public Tracer {
 public:
  std::string Name() const override { return "NoopTracer"; }
  void Close() override {}
  Result<SpanContext> Extract(const platform::http::Headers&) const override;
  Status Inject(const SpanContext&, platform::http::Headers&) const override { return Ok(); }
  std::unique_ptr<Span> StartSpan(std::string, StartOptions) override;
};

inline constexpr std::string_view kSpanContextNotFound =
    "opentracing: SpanContext not found in Extract carrier";

}  // namespace orv::gatewaylib::trace
