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

}  // namespace orv::percent
