#pragma once
// Percent-encoding, in its two forms: QueryEscape for query strings and form bodies (a blank
// as "+"), PathSegmentEscape for one segment of a URL path (a blank as "%20"); and the
// hexadecimal digits they use.
#include <string>
#include <string_view>

namespace orv::percent {

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexValue(char c);

// A query or form value (application/x-www-form-urlencoded): letters, digits and "-", "_", ".",
// "~" stay; a blank becomes "+"; every other byte "%XX" (upper-case digits), "+" itself
// included. Never for a path: there "+" stays "+".
std::string QueryEscape(std::string_view text);

// One path segment: letters, digits, "-", "_", ".", "~" and "$", "&", "+", ":", "=", "@" stay;
// every other byte becomes "%XX", so "/", "?", "#", ";", ",", "%" and blanks cannot end the
// segment or start a query. A segment of only "." or ".." has its dots encoded as well, so that
// no client or server takes it for a step up the path.
std::string PathSegmentEscape(std::string_view text);

}  // namespace orv::percent
