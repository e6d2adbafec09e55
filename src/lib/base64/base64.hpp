#pragma once
// Base64 (RFC 4648) in the standard alphabet, padded ("Std") or unpadded ("RawStd").
// Decoding is strict: characters outside the alphabet, wrong padding or stray bits fail.
#include <optional>
#include <string>
#include <string_view>

namespace orv::base64 {

std::string StdEncode(std::string_view data);
std::optional<std::string> StdDecode(std::string_view text);
// StdDecode into `out`, reusing its storage; false (and `out` unspecified) when invalid.
bool StdDecodeInto(std::string_view text, std::string& out);
// Lenient StdDecode for text that may be damaged: the bytes of the whole four-character groups
// before the first group that is not valid (all of them when the text is valid).
std::string StdDecodePrefix(std::string_view text);
std::string RawStdEncode(std::string_view data);
std::optional<std::string> RawStdDecode(std::string_view text);

}  // namespace orv::base64
