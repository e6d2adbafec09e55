#pragma once
// Search text of the portal admin API: matched literally as a substring, letter case ignored.
// Pattern characters in it are quoted, so a search never becomes an expression of the caller's.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/value.hpp"

namespace orv::dashboard::portal {

// Longer search text is refused before anything is read.
inline constexpr std::size_t kMaxSearchText = 256;
inline constexpr std::string_view kSearchTextTooLong =
    "Search text is too long (at most 256 characters)";

// The store condition matching every text that contains `text`, any letter case; the empty
// text matches every text.
platform::docstore::Document LiteralSubstringCondition(std::string_view text);

// The non-empty items of a comma-separated list, in order.
std::vector<std::string> SplitList(std::string_view list);

}  // namespace orv::dashboard::portal
