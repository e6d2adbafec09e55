/*
 * Splits a field's values at commas into trimmed views without copying their text, in the order
 * `Values` gives them.
 */
#include "gatewaylib/proxy/field_lists.hpp"

#include "platform/http/blanks.hpp"

namespace orv::gatewaylib::proxy {

std::vector<std::string_view> ListedItems(const platform::http::Headers& headers,
                                          std::string_view name) {
  std::vector<std::string_view> items;
  for (std::string_view value : headers.Values(name)) {
    while (true) {
      auto comma = value.find(',');
      // Without a comma, `substr` takes the whole rest, so the last item is kept too.
      std::string_view item = platform::http::detail::TrimBlanks(value.substr(0, comma));
      // Thus "a, ,b" gives just a and b.
      if (!item.empty()) items.push_back(item);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return items;
}

}  // namespace orv::gatewaylib::proxy
