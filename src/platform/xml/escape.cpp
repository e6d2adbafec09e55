/*
 * Escapes text for XML byte by byte and appends it to the caller's string, with the style deciding
 * how quotes and white space are written.
 */
#include "platform/xml/escape.hpp"

namespace orv::platform::xml {

void AppendEscaped(std::string& out, std::string_view text, EscapeStyle style) {
  const bool numeric = style == EscapeStyle::kNumeric;
  const bool numeric_quotes = numeric || style == EscapeStyle::kNumericQuotes;
  for (char c : text) {
    switch (c) {
      case '&':
        // An existing reference is escaped again: "&lt;" becomes "&amp;lt;", so callers pass raw
        // text.
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += numeric_quotes ? "&#34;" : "&quot;";
        break;
      case '\'':
        out += numeric_quotes ? "&#39;" : "&apos;";
        break;
      case '\t':
        out += numeric ? "&#x9;" : "\t";
        break;
      case '\n':
        out += numeric ? "&#xA;" : "\n";
        break;
      case '\r':
        out += numeric ? "&#xD;" : "\r";
        break;
      default:
        // The bytes of a multi-byte UTF-8 character match no case above and pass unchanged.
        out += c;
    }
  }
}

}  // namespace orv::platform::xml
