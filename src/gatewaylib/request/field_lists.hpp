#pragma once
// Header fields that hold comma-separated lists ("Connection", "Trailer").
#include <string_view>
#include <vector>

#include "platform/http/message/blanks.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::request {

// Calls `visit` with each item of one field value, split at commas, without the blanks around
// them; empty items are left out. The views point into `value`.
template <class Visit>
void ForEachItem(std::string_view value, Visit&& visit) {
  while (true) {
    auto comma = value.find(',');
    std::string_view item = platform::http::detail::TrimBlanks(value.substr(0, comma));
    if (!item.empty()) visit(item);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// Calls `visit` with each item (as ForEachItem) of every value of the field. The views point
// into `headers`.
template <class Visit>
void ForEachListedItem(const platform::http::Headers& headers, std::string_view name,
                       Visit&& visit) {
  for (const auto& field : headers.All()) {
    if (platform::http::EqualsIgnoreCase(field.name, name)) ForEachItem(field.value, visit);
  }
}

// The items ForEachListedItem visits, in order.
std::vector<std::string_view> ListedItems(const platform::http::Headers& headers,
                                          std::string_view name);

}  // namespace orv::gatewaylib::request
