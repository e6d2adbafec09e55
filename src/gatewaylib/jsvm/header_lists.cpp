/*
 * Groups header values by name into a JSON object.
 */
#include "gatewaylib/jsvm/header_lists.hpp"

namespace orv::gatewaylib::jsvm {

record::OrderedJson HeaderListsJson(const platform::http::Headers& headers) {
  record::OrderedJson lists = record::OrderedJson::object();
  for (const auto& field : headers.All()) {
    auto& list = lists[std::string(field.name)];
    // A name's first value makes its array; a repeated name appends, so earlier values stay.
    if (!list.is_array()) list = record::OrderedJson::array();
    list.push_back(std::string(field.value));
  }
  return lists;
}

}  // namespace orv::gatewaylib::jsvm
