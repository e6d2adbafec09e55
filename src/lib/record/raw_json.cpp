#include "lib/record/raw_json.hpp"

namespace orv::record {
namespace {

// "<", ">" and "&" as the writer writes them in every text; false for any other byte.
bool AppendEscapedMarkup(std::string& out, char c) {
  switch (c) {
    case '<':
      out += "\\u003c";
      return true;
    case '>':
      out += "\\u003e";
      return true;
    case '&':
      out += "\\u0026";
      return true;
    default:
      return false;
  }
}

}  // namespace

bool AppendRawJson(std::string& out, std::string_view text, RawJsonForm form) {
  const bool compact = form == RawJsonForm::kCompact;
  if (compact && !ParseJson(text)) return false;
  out.reserve(out.size() + text.size());
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // In a JSON text these stand in strings only, never after a backslash.
    if (AppendEscapedMarkup(out, c)) continue;
    if (!compact) {
      out.push_back(c);
      continue;
    }
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    if (escaped) {
      escaped = false;
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\\':
        escaped = true;
        out.push_back(c);
        break;
      case '"':
        in_string = false;
        out.push_back(c);
        break;
      default:
        // U+2028 and U+2029 end lines in some script parsers.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
  return true;
}

}  // namespace orv::record
