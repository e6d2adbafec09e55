#pragma once
// A member that holds a JSON text as it was given (a plug-in's or data source's own settings).
// In JSON answers it stands inline, compacted, with "<", ">" and "&" escaped like every other
// text; a text that is not JSON is written as null rather than breaking the answer. Decoding
// keeps the member's JSON text; null gives an empty RawJson, which is written as null.
#include <string>
#include <string_view>

#include "lib/record/json.hpp"

namespace orv::record {

struct RawJson {
  std::string text;

  bool empty() const { return text.empty(); }
  bool operator==(const RawJson&) const = default;
};

// Appends the compact form of a valid JSON text; false (and nothing appended) for a text that
// is not JSON.
bool AppendCompactJson(std::string& out, std::string_view text);

template <>
struct JsonCodec<RawJson> {
  static void Encode(std::string& out, const RawJson& v) {
    if (v.text.empty() || !AppendCompactJson(out, v.text)) out += "null";
  }
  static Status Decode(const Json& j, RawJson& v, std::string_view) {
    if (j.is_null())
      v.text.clear();
    else
      v.text = j.dump();
    return {};
  }
  static bool IsEmpty(const RawJson& v) { return v.text.empty(); }
};

}  // namespace orv::record
