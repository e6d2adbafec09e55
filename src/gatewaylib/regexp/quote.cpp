#include <fmt/format.h>

#include "gatewaylib/regexp/matching.hpp"
#include "gatewaylib/regexp/regexp.hpp"

namespace orv::gatewaylib::regexp {

namespace {

char32_t DecodeRune(std::string_view s, std::size_t pos, std::size_t width) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (width) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool ValidRuneAt(std::string_view s, std::size_t pos, std::size_t width) {
  return width > 1 || static_cast<unsigned char>(s[pos]) < 0x80;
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
    std::size_t w = matching::RuneWidth(pattern, i);
    char32_t r = ValidRuneAt(pattern, i, w) ? DecodeRune(pattern, i, w) : 0xFFFD;
    if (!ValidRuneAt(pattern, i, w) || r == '`' || r == 0xFEFF || (r < 0x20 && r != '\t') ||
        r == 0x7F) {
      backquotable = false;
    }
    i += w;
  }
  if (backquotable) return "`" + std::string(pattern) + "`";

  std::string out = "\"";
  for (std::size_t i = 0; i < pattern.size();) {
    std::size_t w = matching::RuneWidth(pattern, i);
    if (!ValidRuneAt(pattern, i, w)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(pattern[i]));
      i += 1;
      continue;
    }
    char32_t r = DecodeRune(pattern, i, w);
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
