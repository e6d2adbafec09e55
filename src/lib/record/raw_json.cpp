#include "lib/record/raw_json.hpp"

namespace orv::record {

bool AppendCompactJson(std::string& out, std::string_view text) {
  if (!ParseJson(text)) return false;
  out.reserve(out.size() + text.size());
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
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
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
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
