/*
 * Turns a pattern into a quoted literal for display. Quote first scans for anything that
 * backquotes cannot hold and, if there is nothing, wraps the text unchanged; otherwise it walks
 * the text again and writes a double-quoted form with escapes. Both passes step by whole UTF-8
 * sequences through RuneAt, which always moves on by at least one byte.
 */
#include <fmt/format.h>

#include "gatewaylib/regexp/regexp.hpp"
#include "lib/utf8/utf8.hpp"

namespace orv::gatewaylib::regexp {

namespace {

// The code point and width of the UTF-8 sequence at `pos`; a byte that starts none is one
// wide and reads as U+FFFD with `valid` false.
struct Rune {
  char32_t code;
  std::size_t width;
  // Tells a broken byte from a correctly encoded U+FFFD, which has the same code.
  bool valid;
};

Rune RuneAt(std::string_view s, std::size_t pos) {
  char32_t cp = 0;
  std::size_t n = utf8::SequenceLength(s, pos, cp);
  if (n == 0) return {0xFFFD, 1, false};
  return {cp, n, true};
}

// Characters shown as escapes in a double-quoted literal: controls, invisible spaces and
// format characters.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0xA0) || r == 0xAD) return false;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) || (r >= 0x2060 && r <= 0x206F))
    return false;
  return r != 0xFEFF && r != 0x3000;
}

}  // namespace

std::string Quote(std::string_view pattern) {
  bool backquotable = true;
  for (std::size_t i = 0; i < pattern.size() && backquotable;) {
    auto [r, w, valid] = RuneAt(pattern, i);
    // Nothing can be escaped between backquotes, so a backquote, a broken byte or a control other
    // than tab rules them out. Backslashes are fine there: \d+ stays `\d+`, but a pattern that
    // also has a newline gets "\\d+\n".
    if (!valid || r == '`' || r == 0xFEFF || (r < 0x20 && r != '\t') || r == 0x7F) {
      backquotable = false;
    }
    i += w;
  }
  if (backquotable) {
    std::string quoted = "`";
    quoted += pattern;
    quoted += '`';
    return quoted;
  }

  std::string out = "\"";
  for (std::size_t i = 0; i < pattern.size();) {
    auto [r, w, valid] = RuneAt(pattern, i);
    if (!valid) {
      // Writes the raw byte, since the code is only a placeholder: byte 0xFF becomes \xff.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(pattern[i]));
      i += 1;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (Printable(r))
          out.append(pattern.substr(i, w));
        else if (r < 0x80)
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        else if (r <= 0xFFFF)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        else
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
    i += w;
  }
  out += "\"";
  return out;
}

}  // namespace orv::gatewaylib::regexp
