#include "platform/envconfig/convert.hpp"
#include "lib/quote/quote.hpp"

#include <fmt/format.h>

#include <limits>

namespace orv::platform::envconfig {
namespace {

bool IsBlank(std::string_view value) {
  return value.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (auto at = text.find(sep); at != std::string_view::npos; at = text.find(sep, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The magnitude of an unsigned number in the base its prefix names; `limit` is the largest
// magnitude the caller can take.
Result<std::uint64_t> ParseMagnitude(std::string_view digits, std::uint64_t limit) {
  unsigned base = 10;
  if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Fail("invalid syntax");
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    auto d = static_cast<unsigned>(DigitValue(c));
    if (d >= base) return Fail("invalid syntax");
    if (v > (limit - d) / base)
      overflow = true;
    else
      v = v * base + d;
  }
  if (overflow) return Fail("value out of range");
  return v;
}

}  // namespace

Result<bool> ParseBool(std::string_view value) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == t) return true;
  }
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == f) return false;
  }
  return Fail("invalid syntax");
}

Result<std::int64_t> ParseSigned(std::string_view value, std::int64_t min, std::int64_t max) {
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  // Parse the magnitude against the full 64-bit span, then check the field's range.
  auto magnitude = ParseMagnitude(value, std::uint64_t{1} << 63);
  if (!magnitude) return std::unexpected(magnitude.error());
  if (!negative && *magnitude > static_cast<std::uint64_t>(max)) return Fail("value out of range");
  if (negative) {
    auto floor = static_cast<std::uint64_t>(-(min + 1)) + 1;  // |min| without overflow
    if (*magnitude > floor) return Fail("value out of range");
    return *magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(*magnitude);
  }
  return static_cast<std::int64_t>(*magnitude);
}

Result<std::uint64_t> ParseUnsigned(std::string_view value, std::uint64_t max) {
  auto magnitude = ParseMagnitude(value, std::numeric_limits<std::uint64_t>::max());
  if (!magnitude) return magnitude;
  if (*magnitude > max) return Fail("value out of range");
  return magnitude;
}

std::vector<std::string> SplitList(std::string_view value) {
  std::vector<std::string> items;
  if (IsBlank(value)) return items;
  for (auto item : Split(value, ',')) items.emplace_back(item);
  return items;
}

Result<std::map<std::string, std::string>> ParseMap(std::string_view value) {
  std::map<std::string, std::string> out;
  if (IsBlank(value)) return out;
  for (auto item : Split(value, ',')) {
    auto pair = Split(item, ':');
    if (pair.size() != 2) return Fail("invalid map item: " + quote::Quoted(item));
    out[std::string(pair[0])] = std::string(pair[1]);
  }
  return out;
}

}  // namespace orv::platform::envconfig
