#pragma once
// Conversions of one environment value by the kind of the field it is meant for.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::envconfig {

// "1", "t", "T", "TRUE", "true", "True" and their "0"/"f"/"false" counterparts.
Result<bool> ParseBool(std::string_view value);
// Decimal, "0x"/"0X" hexadecimal or "0" octal, with an optional sign; inside [min, max].
Result<std::int64_t> ParseSigned(std::string_view value, std::int64_t min, std::int64_t max);
// The same without a sign.
Result<std::uint64_t> ParseUnsigned(std::string_view value, std::uint64_t max);
// Items between ","; an empty or blank value gives no items.
std::vector<std::string> SplitList(std::string_view value);
// "k1:v1,k2:v2"; every item must be exactly one key and one value. Later keys win.
Result<std::map<std::string, std::string>> ParseMap(std::string_view value);

}  // namespace orv::platform::envconfig
