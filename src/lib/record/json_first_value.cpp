/*
 * Parses one JSON value from the front of the text through a string stream.
 */
#include "lib/record/json_first_value.hpp"

#include <sstream>
#include <string>

namespace orv::record {

Json ReadFirstJsonValue(std::string_view text) {
  std::istringstream in{std::string(text)};
  Json value;
  in >> value;
  return value;
}

}  // namespace orv::record
