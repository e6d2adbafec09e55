#pragma once
// IP address texts: the IPv4 dotted form (leading zeros allowed) and the IPv6 text forms of
// RFC 4291 ("::" compression, an optional dotted IPv4 tail, no zone suffix).
#include <string_view>

namespace orv::netaddr {

bool ParsesAsIPv4(std::string_view text);
bool ParsesAsIPv6(std::string_view text);
// Either form.
inline bool ParsesAsIP(std::string_view text) { return ParsesAsIPv4(text) || ParsesAsIPv6(text); }

}  // namespace orv::netaddr
