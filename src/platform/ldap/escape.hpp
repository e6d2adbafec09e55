#pragma once
// Escaping user input for the two places it meets LDAP syntax.
#include <string>
#include <string_view>

namespace orv::platform::ldap {

// `value` as an attribute value inside a distinguished name (RFC 4514, section 2.4):
// "," "+" "\"" "\\" "<" ">" ";" "=" and NUL, a leading "#" or space and a trailing space are
// escaped.
std::string EscapeDNValue(std::string_view value);

// `value` as an assertion value inside a search filter (RFC 4515, section 3): "*" "(" ")"
// "\\" and NUL become \2a \28 \29 \5c \00, so the value matches only itself.
std::string EscapeFilterValue(std::string_view value);

}  // namespace orv::platform::ldap
