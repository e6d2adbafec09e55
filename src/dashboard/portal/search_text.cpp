/*
 * Turns caller text into a quoted, case-insensitive regex condition and cuts comma-separated lists
 * into their non-empty items.
 */
#include "dashboard/portal/search_text.hpp"

#include "platform/docstore/query/regex.hpp"

namespace orv::dashboard::portal {

platform::docstore::Document LiteralSubstringCondition(std::string_view text) {
  return platform::docstore::Document{{"$regex", platform::docstore::QuoteMeta(text)},
                                      {"$options", "i"}};
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  while (!list.empty()) {
    const auto comma = list.find(',');
    // Without a comma `find` gives npos, and substr then takes the whole rest; "a,,b" yields "a"
    // and "b".
    const auto item = list.substr(0, comma);
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace orv::dashboard::portal
