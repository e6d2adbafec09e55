#pragma once
// Number texts as the validator reads and prints them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::jsonschema {

// The largest integer a double holds exactly (2^53 - 1).
inline constexpr double kMaxSafeInteger = 9007199254740991.0;

// The literal read as a 64-bit float: out-of-range values become infinite (overflow) or
// zero (underflow). `overflow` is set when the magnitude was too large for a float.
double ParseFloat(std::string_view literal, bool* overflow = nullptr);

// A plain integer literal (optional minus, digits) in the 32-bit signed range.
std::optional<std::int32_t> ParseInt32Literal(std::string_view literal);
// A literal that reads completely as a 64-bit signed integer.
std::optional<std::int64_t> ParseInt64Literal(std::string_view literal);

// True when f, written in plain decimal with the fewest digits that read back to f, is a
// 64-bit signed integer (3, 3.0, 1e2 and -0 are; 3.5 and 1e20 are not).
bool IsIntegral(double f);
// The same for a number literal.
bool IsIntegral(std::string_view literal);

// The shortest "%g" form: the fewest significant digits that read back to f, in exponent
// form (two exponent digits at least) when the exponent is below -4 or 6 and more.
std::string FormatG(double f);

// A limit as the number messages show it: decimal integer when integral and within 2^53-1,
// else the "%g" form.
std::string LimitText(double f);

// A number value as the number errors record it: the literal read as a 64-bit integer when
// it is one, else the float in "%g" form.
std::string NumberValueText(std::string_view literal);

}  // namespace orv::jsonschema
