/*
 * Copies a value byte by byte and escapes what LDAP would read as syntax, with one function for
 * names and one for filters. Bytes outside the two switch lists, UTF-8 among them, pass through
 * unchanged.
 */
#include "platform/ldap/escape.hpp"

#include <fmt/format.h>

namespace orv::platform::ldap {
namespace {

void AppendHex(std::string& out, char c) {
  out += fmt::format("\\{:02x}", static_cast<unsigned char>(c));
}

}  // namespace

std::string EscapeDNValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool leading = i == 0 && (c == ' ' || c == '#');
    const bool trailing = i + 1 == value.size() && c == ' ';
    switch (c) {
      case ',':
      case '+':
      case '"':
      case '\\':
      case '<':
      case '>':
      case ';':
      case '=':
        out += '\\';
        out += c;
        break;
      case '\0':
        AppendHex(out, c);
        break;
      default:
        if (leading || trailing) out += '\\';
        out += c;
    }
  }
  return out;
}

std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '*':
      case '(':
      case ')':
      case '\\':
      case '\0':
        AppendHex(out, c);
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace orv::platform::ldap
