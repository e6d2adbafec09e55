/*
 * Writes the JSON that scripts receive by appending straight to one string, without building a
 * document first. MiniRequestJson lays down the fixed members as literals and fills the gaps
 * through the header and value writers, which put every string through AppendScriptString. That
 * function also checks UTF-8, and a false from it travels up until the whole text is given up.
 * Output after a false is incomplete and must not be used.
 */
#include "gatewaylib/jsvm/scriptapi/script_json.hpp"

#include <vector>

#include "lib/utf8/utf8.hpp"

namespace orv::gatewaylib::jsvm {

bool AppendScriptString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text and its two quotes; escapes may still make it grow.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A multi-byte sequence is checked as a whole and stays in the pending run, to be copied
    // unescaped.
    if (c >= 0x80) {
      char32_t ignored = 0;
      const std::size_t length = utf8::SequenceLength(text, i, ignored);
      if (length == 0) return false;
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Flushes the run before the character to escape. For a"b the "a" is appended here, the
    // escaped quote follows, `plain` moves to 2, and the "b" is appended after the loop.
    out.append(text, plain, i - plain);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    plain = ++i;
  }
  out.append(text, plain);
  out += '"';
  return true;
}

bool AppendHeaderLists(std::string& out, const platform::http::Headers& headers,
                       std::string_view host) {
  // Each name once, in the order it first appears.
  std::vector<std::string_view> names;
  // Names are compared exactly, so "X-A" and "x-a" stay two members. The collected views point
  // into `headers`, which must not change while they are in use.
  for (const auto& field : headers.All()) {
    bool seen = false;
    for (auto name : names) seen = seen || name == field.name;
    if (!seen) names.push_back(field.name);
  }
  bool host_written = false;
  out += '{';
  const auto write_list = [&](std::string_view name) {
    // A finished list ends in ']', so a '{' at the end can only be the opening one, and the first
    // name gets no comma.
    if (out.back() != '{') out += ',';
    if (!AppendScriptString(out, name)) return false;
    out += ":[";
    // The given host replaces whatever values the "Host" fields carry.
    if (!host.empty() && name == "Host") {
      host_written = true;
      if (!AppendScriptString(out, host)) return false;
    } else {
      bool first = true;
      for (const auto& field : headers.All()) {
        if (field.name != name) continue;
        if (!first) out += ',';
        first = false;
        if (!AppendScriptString(out, field.value)) return false;
      }
    }
    out += ']';
    return true;
  };
  for (auto name : names) {
    if (!write_list(name)) return false;
  }
  // No field was named "Host", so it goes last: A: 1, A: 2 and host "h" give
  // {"A":["1","2"],"Host":["h"]}.
  if (!host.empty() && !host_written && !write_list("Host")) return false;
  out += '}';
  return true;
}

bool AppendValueLists(std::string& out, const platform::http::Values& values) {
  out += '{';
  for (bool first_name = true; const auto& [name, list] : values) {
    if (!first_name) out += ',';
    first_name = false;
    if (!AppendScriptString(out, name)) return false;
    out += ":[";
    for (bool first = true; const auto& value : list) {
      if (!first) out += ',';
      first = false;
      if (!AppendScriptString(out, value)) return false;
    }
    out += ']';
  }
  out += '}';
  return true;
}

std::optional<std::string> MiniRequestJson(const platform::http::Request& request) {
  std::string out;
  out.reserve(512 + request.target.size() * 2);
  out += "{\"Headers\":";
  if (!AppendHeaderLists(out, request.headers, request.Host())) return std::nullopt;
  // These members start out empty for the script to fill in; "Body" is replaced by the raw bytes
  // when the call is made.
  out += ",\"SetHeaders\":{},\"DeleteHeaders\":[],\"Body\":\"\",\"URL\":";
  if (!AppendScriptString(out, request.target)) return std::nullopt;
  out += ",\"Params\":";
  if (!AppendValueLists(out, request.QueryValues())) return std::nullopt;
  out +=
      ",\"AddParams\":{},\"ExtendedParams\":{},\"DeleteParams\":[],"
      "\"ReturnOverrides\":{\"ResponseCode\":0,\"ResponseError\":\"\",\"ResponseBody\":\"\","
      "\"ResponseHeaders\":{},\"OverrideError\":false},\"IgnoreBody\":false,\"Method\":";
  if (!AppendScriptString(out, request.method)) return std::nullopt;
  // The same target already passed the UTF-8 check as "URL", so the result of writing it again can
  // be ignored.
  out += ",\"RequestURI\":";
  (void)AppendScriptString(out, request.target);
  out += request.tls ? ",\"Scheme\":\"https\"}" : ",\"Scheme\":\"http\"}";
  return out;
}

}  // namespace orv::gatewaylib::jsvm
