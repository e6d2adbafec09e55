/*
 * Reads B3 trace headers into a SpanContext and writes one back in the single-header form. Both
 * parsers rest on the same id helpers, which refuse zero and anything but hex digits, and a bad
 * field fails the whole parse with a kInvalidArgument error instead of a half-filled context. An
 * absent sampling decision stays unset, which differs from a decision not to sample. The functions
 * keep no state.
 */
#include "gatewaylib/trace/b3.hpp"

#include <charconv>
#include <vector>

#include "fmt/format.h"

namespace orv::gatewaylib::trace {
namespace {

Error Malformed(std::string_view what) {
  return Error("b3: malformed " + std::string(what), ErrorKind::kInvalidArgument);
}

// One to 16 digits, so the value can't overflow. from_chars stops at the first character it can't
// use, as at the x of "0x1f", so the end is checked too.
std::optional<std::uint64_t> ParseHex64(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A trace id of up to 32 hex digits into its high and low halves; zero is refused.
bool ParseTraceId(std::string_view text, SpanContext& out) {
  if (text.empty() || text.size() > 32) return false;
  // The low half is the last 16 digits and the high half whatever stands before them: 17 digits
  // give a high half of one digit.
  std::string_view high = text.size() > 16 ? text.substr(0, text.size() - 16) : "";
  std::string_view low = text.size() > 16 ? text.substr(text.size() - 16) : text;
  auto lo = ParseHex64(low);
  auto hi = high.empty() ? std::optional<std::uint64_t>(0) : ParseHex64(high);
  if (!lo || !hi || (*lo == 0 && *hi == 0)) return false;
  out.trace_id_high = *hi;
  out.trace_id_low = *lo;
  return true;
}

bool ParseSpanId(std::string_view text, std::uint64_t& out) {
  auto id = ParseHex64(text);
  if (!id || *id == 0) return false;
  out = *id;
  return true;
}

// "0", "1" or "d" of the single header.
bool ParseSamplingState(std::string_view text, SpanContext& out) {
  if (text == "1") {
    out.sampled = true;
  } else if (text == "0") {
    out.sampled = false;
  } else if (text == "d") {
    out.debug = true;
  } else {
    return false;
  }
  return true;
}

std::vector<std::string_view> SplitDashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dash = text.find('-', start);
    // At the last part dash is npos and the count runs past the end, which substr cuts to the
    // text. "a--b" gives three parts, the middle one empty, and an empty text gives one empty
    // part, so callers can read parts[0].
    parts.push_back(text.substr(start, dash - start));
    if (dash == std::string_view::npos) return parts;
    start = dash + 1;
  }
}

}  // namespace

std::string Hex64(std::uint64_t value) { return fmt::format("{:016x}", value); }

std::string TraceIdHex(const SpanContext& c) {
  return c.trace_id_high != 0 ? Hex64(c.trace_id_high) + Hex64(c.trace_id_low)
                              : Hex64(c.trace_id_low);
}

Result<SpanContext> ParseB3Single(std::string_view value) {
  SpanContext out;
  auto parts = SplitDashes(value);
  // A value without a dash can only be a sampling state, so a lone trace id is refused.
  if (parts.size() == 1) {
    if (!ParseSamplingState(parts[0], out)) return std::unexpected(Malformed("sampling state"));
    return out;
  }
  if (parts.size() > 4) return std::unexpected(Malformed("single header"));
  if (!ParseTraceId(parts[0], out)) return std::unexpected(Malformed("trace id"));
  if (!ParseSpanId(parts[1], out.span_id)) return std::unexpected(Malformed("span id"));
  if (parts.size() >= 3 && !ParseSamplingState(parts[2], out)) {
    return std::unexpected(Malformed("sampling state"));
  }
  if (parts.size() == 4) {
    std::uint64_t parent = 0;
    if (!ParseSpanId(parts[3], parent)) return std::unexpected(Malformed("parent span id"));
    out.parent_id = parent;
  }
  return out;
}

Result<SpanContext> ParseB3Multiple(const B3Values& v) {
  SpanContext out;
  // Read first because debug overrides the sampled value, which is then not even checked.
  if (!v.flags.empty()) {
    if (v.flags != "1" && v.flags != "0") return std::unexpected(Malformed("flags"));
    out.debug = v.flags == "1";
  }
  if (!v.sampled.empty() && !out.debug) {
    if (v.sampled == "1" || v.sampled == "true") {
      out.sampled = true;
    } else if (v.sampled == "0" || v.sampled == "false") {
      out.sampled = false;
    } else {
      return std::unexpected(Malformed("sampled"));
    }
  }
  if (v.trace_id.empty() && v.span_id.empty()) {
    if (!v.parent_span_id.empty()) return std::unexpected(Malformed("parent without ids"));
    // Tests that a decision is there, not what it is: sampled "0" alone is accepted, flags "0"
    // alone is not.
    if (!out.sampled && !out.debug) return std::unexpected(Malformed("empty context"));
    return out;
  }
  if (v.trace_id.empty() || v.span_id.empty()) {
    return std::unexpected(Malformed("trace and span ids: both or neither"));
  }
  if (!ParseTraceId(v.trace_id, out)) return std::unexpected(Malformed("trace id"));
  if (!ParseSpanId(v.span_id, out.span_id)) return std::unexpected(Malformed("span id"));
  if (!v.parent_span_id.empty()) {
    std::uint64_t parent = 0;
    if (!ParseSpanId(v.parent_span_id, parent)) {
      return std::unexpected(Malformed("parent span id"));
    }
    out.parent_id = parent;
  }
  return out;
}

std::string EncodeB3Single(const SpanContext& c) {
  if (c.Empty()) return {};
  std::string sampling = c.debug ? "d" : c.sampled ? (*c.sampled ? "1" : "0") : "";
  if (c.trace_id_low == 0 && c.trace_id_high == 0) return sampling;
  std::string out = TraceIdHex(c) + "-" + Hex64(c.span_id);
  if (!sampling.empty()) out += "-" + sampling;
  // The parent is the fourth field, so it is left out when no sampling state stands third;
  // ParseB3Single would read it as that state and refuse it.
  if (c.parent_id && !sampling.empty()) out += "-" + Hex64(*c.parent_id);
  return out;
}

}  // namespace orv::gatewaylib::trace
