#pragma once
// A member that holds a JSON text as it was given (a plug-in's or data source's own settings).
// In JSON answers it stands inline, compacted, with "<", ">" and "&" escaped like every other
// text; a text that is not JSON is written as null rather than breaking the answer. Decoding
// keeps the member's JSON text; null gives an empty RawJson, which is written as null.
#include <string>
#include <string_view>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"

namespace orv::record {

struct RawJson {
  std::string text;

  bool empty() const { return text.empty(); }
  bool operator==(const RawJson&) const = default;
};

// How a JSON text is written inline. Either way "<", ">" and "&" are escaped as in every
// text the writer writes.
enum class RawJsonForm {
  // Checked to be JSON (a text that is not is not written), blanks outside strings dropped,
  // U+2028 and U+2029 escaped.
  kCompact,
  // Otherwise as given: its maker vouches that it is JSON.
  kAsGiven,
};

// Appends a JSON text in the form asked for; false (and nothing appended) for a text that is
// not JSON, when the form checks.
bool AppendRawJson(std::string& out, std::string_view text,
                   RawJsonForm form = RawJsonForm::kCompact);

template <>
struct JsonCodec<RawJson> {
  static void Encode(std::string& out, const RawJson& v) {
    if (v.text.empty() || !AppendRawJson(out, v.text)) out += "null";
  }
  static Status Decode(const Json& j, RawJson& v, std::string_view) {
    if (j.is_null())
      v.text.clear();
    else
      v.text = record::DumpJson(j);
    return {};
  }
  static bool IsEmpty(const RawJson& v) { return v.text.empty(); }
};

}  // namespace orv::record
