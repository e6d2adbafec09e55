#pragma once
// B3 propagation: the single "b3" header ("<trace>-<span>[-<sampling>[-<parent>]]", or the
// sampling state alone) and the multiple "X-B3-*" headers.
#include <string>
#include <string_view>

#include "gatewaylib/trace/span.hpp"

namespace orv::gatewaylib::trace {

struct B3Values {
  std::string trace_id, span_id, parent_span_id, sampled, flags;
};

Result<SpanContext> ParseB3Single(std::string_view value);
Result<SpanContext> ParseB3Multiple(const B3Values& values);
// The "b3" header's value; empty for an empty context.
std::string EncodeB3Single(const SpanContext& context);

// 16 lower-case hex digits.
std::string Hex64(std::uint64_t value);
// 16 hex digits, or 32 for a 128-bit trace id.
std::string TraceIdHex(const SpanContext& context);

}  // namespace orv::gatewaylib::trace
