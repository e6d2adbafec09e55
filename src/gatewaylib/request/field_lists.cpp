/*
 * Collects the items of a list field into a vector of views, valid only while the header text they
 * point into is.
 */
#include "gatewaylib/request/field_lists.hpp"

namespace orv::gatewaylib::request {

std::vector<std::string_view> ListedItems(const platform::http::Headers& headers,
                                          std::string_view name) {
  std::vector<std::string_view> items;
  ForEachListedItem(headers, name, [&](std::string_view item) { items.push_back(item); });
  return items;
}

}  // namespace orv::gatewaylib::request
