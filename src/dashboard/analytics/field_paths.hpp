#pragma once
// Caller text that ends up in a stored field name or a result column, made safe: ids are
// escaped the way the analytics writer escapes the names it stores, and sort columns are
// limited to the columns the grouping stage makes.
#include <string>
#include <string_view>

namespace orv::dashboard::analytics {

// Every "." becomes the four characters \u2e (as the writer stores paths), and a leading
// "$" becomes \u24, so that an id always stays one member name of a field path.
std::string EscapeFieldName(std::string_view id);

// The sort column when it is one of the grouping stage's result columns, else "Hits".
std::string_view SortColumn(std::string_view requested);

// Key searches longer than this match nothing (no key is that long).
inline constexpr std::size_t kMaxSearchLength = 256;

}  // namespace orv::dashboard::analytics
