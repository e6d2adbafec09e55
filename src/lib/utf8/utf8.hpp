#pragma once
// UTF-8 encoding and validation for the code that reads and writes text by hand.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::utf8 {

// Appends the UTF-8 bytes of `cp`; a value that is no Unicode scalar (a surrogate or above
// U+10FFFF) is written as U+FFFD.
void Append(std::string& out, char32_t cp);

// The length (1 to 4) of the valid UTF-8 sequence at s[i], its code point in `cp`; 0 when
// the bytes there are not one (overlong, a surrogate, above U+10FFFF, or cut short).
std::size_t SequenceLength(std::string_view s, std::size_t i, char32_t& cp);

}  // namespace orv::utf8
