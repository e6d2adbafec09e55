#pragma once
// The first JSON value of a text, read as `stream >> value` reads it: what follows the value is
// left unread. Compiled once here, like the entry points of json_text.hpp (the stream parser is
// another instantiation of nlohmann's parser). Throws Json::parse_error when the text does not
// start with a JSON value.
#include <string_view>

#include "lib/record/json_text.hpp"

namespace orv::record {

Json ReadFirstJsonValue(std::string_view text);

}  // namespace orv::record
