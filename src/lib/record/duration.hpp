#pragma once
// Durations as the system writes them: a whole count of nanoseconds, as a JSON number.
#include <chrono>

#include "lib/record/json.hpp"

namespace orv::record {

template <>
struct JsonCodec<std::chrono::nanoseconds> {
  static void Encode(std::string& out, std::chrono::nanoseconds v) {
    AppendJsonInt(out, v.count());
  }
  static Json Tree(std::chrono::nanoseconds v) { return JsonCodec<std::int64_t>::Tree(v.count()); }
  static Status Decode(const Json& j, std::chrono::nanoseconds& v, std::string_view where) {
    std::int64_t count = v.count();
    auto s = JsonCodec<std::int64_t>::Decode(j, count, where);
    if (s) v = std::chrono::nanoseconds(count);
    return s;
  }
  static bool IsEmpty(std::chrono::nanoseconds v) { return v.count() == 0; }
};

}  // namespace orv::record
