#pragma once
// Header fields that hold comma-separated lists ("Connection", "Trailer").
#include <string_view>
#include <vector>

#include "platform/http/message.hpp"

namespace orv::gatewaylib::proxy {

// The items of every value of the field, split at commas, without the blanks around them;
// empty items are left out. The views point into `headers`.
std::vector<std::string_view> ListedItems(const platform::http::Headers& headers,
                                          std::string_view name);

}  // namespace orv::gatewaylib::proxy
