/*
 * Renders a reply as one line of text, recursing into array members. Strings are quoted but not
 * escaped, so the text cannot always be read back unambiguously.
 */
#include "platform/redis/reply.hpp"

#include <string>

namespace orv::platform::redis {

std::string Reply::Describe() const {
  switch (type) {
    case Type::Nil:
      return "(nil)";
    case Type::Status:
      return str;
    case Type::Error:
      return "(error) " + str;
    case Type::Integer:
      return std::to_string(integer);
    case Type::String:
      return "\"" + str + "\"";
    case Type::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ", ";
        out += elements[i].Describe();
      }
      return out + "]";
    }
  }
  // Reached only when `type` holds none of the enumerators.
  return {};
}

}  // namespace orv::platform::redis
