/*
 * Reads number literals and prints floats for the validator's messages. Literals are first tried
 * as exact integers where that matters, and otherwise go through ParseFloat. Printing uses the
 * shortest digits that read back to the same float, so no precision setting is involved.
 */
#include "jsonschema/numbers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orv::jsonschema {

namespace {
}

// Expects a complete number literal, as the end of the read is not checked. "1e400" gives infinity
// and sets overflow; "1e-400" gives zero and leaves it false.
double ParseFloat(std::string_view literal, bool* overflow) {
  if (overflow) *overflow = false;
  double f = 0;
  auto r = std::from_chars(literal.data(), literal.data() + literal.size(), f);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves f untouched; strtod tells overflow (HUGE_VAL) from underflow. JSON
    // numbers use '.', and the program never changes the C locale.
    std::string copy(literal);
    // strtod needs a terminated text, which a string_view does not promise, hence the copy.
    f = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(f) && overflow) *overflow = true;
    return f;
  }
  if (r.ec != std::errc()) return std::numeric_limits<double>::quiet_NaN();
  return f;
}

// from_chars stops at the first character that does not fit, so the end must be compared too:
// "12.0" stops at the dot and is refused.
std::optional<std::int64_t> ParseInt64Literal(std::string_view s) {
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int32_t> ParseInt32Literal(std::string_view s) {
  std::int32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool IsIntegral(std::string_view literal) {
  // Plain integer literals that fit 64 bits are integral without a round trip.
  if (literal.size() < 19 && literal.find_first_of(".eE") == std::string_view::npos) return true;
  return IsIntegral(ParseFloat(literal));
}

bool IsIntegral(double f) {
  if (!std::isfinite(f) || f != std::trunc(f)) return false;
  // The largest double has 309 digits before the point, so 400 characters are enough.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (r.ec != std::errc()) return false;
  // Reading the digits back tests the range without casting, which would be undefined for a value
  // such as 1e20.
  return ParseInt64Literal(std::string_view(buf, r.ptr - buf)).has_value();
}

std::string FormatG(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  auto e = sci.find('e');
  // Reads the sign as well: "1.234567e+06" gives 6 and takes the exponent form, while 100000 has 5
  // and prints in full.
  int exponent = std::atoi(sci.c_str() + e + 1);
  if (exponent < -4 || exponent >= 6) {
    std::string out = sci.substr(0, e);
    out += exponent < 0 ? "e-" : "e+";
    int a = std::abs(exponent);
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string LimitText(double f) {
  // The bound keeps the cast exact. A limit of 1000000 thus prints as "1000000", where FormatG
  // would give "1e+06".
  if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) <= kMaxSafeInteger) {
    return fmt::format("{}", static_cast<std::int64_t>(f));
  }
  return FormatG(f);
}

std::string NumberValueText(std::string_view literal) {
  // Integer literals keep all their digits: "1000000" stays as it is, but "1000000.0" goes through
  // the float and becomes "1e+06".
  if (auto i = ParseInt64Literal(literal)) return std::to_string(*i);
  return FormatG(ParseFloat(literal));
}

}  // namespace orv::jsonschema
