#pragma once
// The JSON value the engine reads and writes (members keep their order) and its text form.
#include <nlohmann/json.hpp>

#include <string>

#include "lib/record/json_text.hpp"

namespace orv::platform::graphql {

using Json = nlohmann::ordered_json;

// Compact JSON text; bytes that are not UTF-8 become U+FFFD instead of throwing.
inline std::string JsonText(const Json& value) {
  return record::DumpJson(value, -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orv::platform::graphql
