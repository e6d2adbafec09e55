#pragma once
// Percent-encoding as form and query values are written, and the hexadecimal digits it uses.
#include <string>
#include <string_view>

namespace orv::percent {

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexValue(char c);

// Letters, digits and "-", "_", ".", "~" stay; a blank becomes "+"; every other byte "%XX"
// (upper-case digits).
std::string QueryEscape(std::string_view text);

// One path segment: letters, digits, "-", "_", ".", "~" and "$", "&", "+", ":", "=", "@" stay;
// every other byte becomes "%XX", so "/", "?", "#", ";", ",", "%" and blanks cannot end the
// segment or start a query. A segment of only "." or ".." has its dots encoded as well, so that
// no client or server takes it for a step up the path.
std::string PathSegmentEscape(std::string_view text);

}  // namespace orv::percent
