/*
 * Escapes text for URLs one byte at a time, so a multi-byte UTF-8 character becomes several
 * escapes. Both escapers share IsUnreserved and AppendEscaped and differ in the extra characters
 * they let through and in how they write a blank. Neither recognises existing escapes: "%20" comes
 * out as "%2520".
 */
#include "lib/percent/percent.hpp"

namespace orv::percent {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || ch == '-' ||
         ch == '_' || ch == '.' || ch == '~';
}

void AppendEscaped(std::string& out, char ch) {
  // Without the cast a byte above 0x7f could be negative and index outside kHex; 0xC3 gives 12 and
  // 3, so "%C3".
  auto c = static_cast<unsigned char>(ch);
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

std::string PathSegmentEscape(std::string_view text) {
  // Dots are unreserved, so the loop below would let these two through unchanged.
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (IsUnreserved(ch) || ch == '$' || ch == '&' || ch == '+' || ch == ':' || ch == '=' ||
        ch == '@') {
      out.push_back(ch);
    } else {
      AppendEscaped(out, ch);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (IsUnreserved(ch)) {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      AppendEscaped(out, ch);
    }
  }
  return out;
}

}  // namespace orv::percent
