/*
 * Decides whether a text is an IPv4 or IPv6 address by consuming it from the front, without
 * producing the address value. Both parsers must use up the whole text, and the IPv6 one hands a
 * dotted tail to the IPv4 one.
 */
#include "lib/netaddr/ip.hpp"

namespace orv::netaddr {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParsesAsIPv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
      value = value * 10 + (s[digits] - '0');
      // Checked at every digit, so value cannot overflow however many digits follow.
      if (value > 255) return false;
      ++digits;
    }
    if (digits == 0) return false;
    s.remove_prefix(digits);
  }
  return s.empty();
}

bool ParsesAsIPv6(std::string_view s) {
  int groups = 0;        // 16-bit groups written
  int ellipsis_at = -1;  // group index where "::" stands
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis_at = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (!s.empty()) {
    // An IPv4 tail takes the last two groups.
    std::size_t hex = 0;
    while (hex < s.size() && hex < 5 && HexDigit(s[hex]) >= 0) ++hex;
    if (hex < s.size() && s[hex] == '.') {
      // Without "::" the tail must complete eight groups, so exactly six come before it.
      if (ellipsis_at < 0 && groups != 6) return false;
      if (groups + 2 > 8) return false;
      if (!ParsesAsIPv4(s)) return false;
      groups += 2;
      s = {};
      break;
    }
    // The scan counts up to five digits so that an overlong group such as "12345" shows up here.
    if (hex == 0 || hex > 4) return false;
    ++groups;
    s.remove_prefix(hex);
    if (s.empty()) break;
    if (s[0] != ':') return false;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      if (ellipsis_at >= 0) return false;
      ellipsis_at = groups;
      s.remove_prefix(1);
      if (s.empty()) break;
    } else if (s.empty()) {
      return false;  // a single trailing colon
    }
    // Text remains after a separator, so a ninth group would follow.
    if (groups >= 8) return false;
  }
  // "::" must stand for at least one group: "1:2:3:4:5:6:7::" passes with seven written,
  // "1::2:3:4:5:6:7:8" fails with eight.
  if (ellipsis_at >= 0) return groups < 8;
  return groups == 8;
}

}  // namespace orv::netaddr
