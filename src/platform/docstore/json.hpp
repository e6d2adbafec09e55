#pragma once
// Documents from JSON text, members kept in order, with the extended forms of the store's
// types: {"$oid": "<24 hex>"}, {"$date": "<RFC 3339>" | millis}, {"$numberLong": "<n>"},
// {"$regularExpression": {"pattern": "...", "options": "..."}}, {"$binary": {"base64": "...",
// "subType": "00"}}. Whole numbers become int32 when they fit, else int64.
#include <cstdint>
#include <limits>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

Result<Document> DocumentFromJson(std::string_view text);
Result<Value> ValueFromJson(std::string_view text);

// A whole JSON number (of either nlohmann type) as the store keeps it: int32 when it fits,
// else int64; an unsigned one beyond int64 becomes a double.
template <class JsonType>
Value WholeNumberValue(const JsonType& j) {
  if (j.is_number_unsigned() &&
      j.template get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Value(j.template get<double>());
  }
  auto n = j.template get<std::int64_t>();
  if (n >= std::numeric_limits<std::int32_t>::min() &&
      n <= std::numeric_limits<std::int32_t>::max()) {
    return Value(static_cast<std::int32_t>(n));
  }
  return Value(n);
}

}  // namespace orv::platform::docstore
