#pragma once
// Byte-comparable keys of values: two keys compare (memcmp) as the values do in the store's
// canonical order, and values equal in the store's sense (1 == 1.0) have equal keys. They are
// what the embedded engine indexes and compares in SQL, and what groups are hashed by.
#include <optional>
#include <string>
#include <string_view>

#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

// Key of a value; missing members are keyed as null (as indexes store them).
std::string EncodeKey(const Value& v);
void AppendKey(std::string& out, const Value& v);

// Keys that an index expression yields for a member path of a stored (BSON) document.
// A path that meets an array is not one comparable value: its key starts with
// kMultiKeyPrefix (above every scalar key), so filters pushed down to SQL let such documents
// through to the full filter.
constexpr unsigned char kMultiKeyPrefix = 0xF0;
std::string IndexKeyOfBson(std::string_view bson, std::string_view path);

// The first byte that no key of the value's type group reaches: the upper bound of range
// conditions, so that {$gt: 5} keeps to numbers as queries do.
std::string KeyGroupEnd(const Value& v);
std::string KeyGroupStart(const Value& v);

}  // namespace orv::platform::docstore
