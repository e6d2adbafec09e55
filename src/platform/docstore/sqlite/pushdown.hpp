#pragma once
// The part of a filter that SQL can test: top-level equality, range and $in conditions on
// members (through orv_key, so that expression indexes serve them) and on _id (through the
// id column). It only narrows the rows read; the full filter still decides. With an _id to
// equal, that is all it tests.
#include <string>
#include <vector>

#include "platform/docstore/value.hpp"

namespace orv::platform::docstore::sqlite {

struct SqlFilter {
  std::string where;                // "" when nothing could be pushed down, else "a AND b"
  std::vector<std::string> params;  // blobs bound in order to the "?" in `where`
};

SqlFilter PushDown(const Document& filter);

// Whether equal keys (EncodeKey) mean equal values to a filter, as they do for all but nulls,
// regular expressions and arrays.
bool KeyComparable(const Value& v);

// The SQL expression of a member's key, as expression indexes are declared.
std::string KeyExpression(std::string_view path);

}  // namespace orv::platform::docstore::sqlite
