#pragma once
// Reads one JSON value from the start of a text, numbers kept as their literal text.
// Input after the first complete value is not examined. An input with no value at all fails
// with "EOF", one that ends inside a value with "unexpected EOF"; syntax errors name the
// offending character. Strings with invalid UTF-8 get U+FFFD in place of each bad byte.
#include <string_view>

#include "jsonschema/value.hpp"
#include "lib/errors/error.hpp"

namespace orv::jsonschema {

// Documents nested deeper than this are refused rather than risking the stack.
inline constexpr int kMaxNestingDepth = 1000;

Result<Value> DecodeJson(std::string_view text);

}  // namespace orv::jsonschema
