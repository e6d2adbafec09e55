#include "lib/record/json_text.hpp"

#include <ostream>

#include "lib/record/json.hpp"

namespace orv::record {

template <class J>
J ParseJsonOrThrow(std::string_view text) {
  return J::parse(text);
}

template <class J>
J ParseJsonOrDiscarded(std::string_view text) {
  // Refused before parsing: the parser itself keeps its stack flat, but copies, comparisons
  // and encoders of the tree it builds recurse once per level.
  if (!CheckJsonDepth(text)) return J(J::value_t::discarded);
  return J::parse(text, nullptr, /*allow_exceptions=*/false);
}

template Json ParseJsonOrThrow<Json>(std::string_view);
template OrderedJson ParseJsonOrThrow<OrderedJson>(std::string_view);
template Json ParseJsonOrDiscarded<Json>(std::string_view);
template OrderedJson ParseJsonOrDiscarded<OrderedJson>(std::string_view);

std::string DumpJson(const Json& j, int indent, char indent_char, bool ensure_ascii,
                     Json::error_handler_t error_handler) {
  return j.dump(indent, indent_char, ensure_ascii, error_handler);
}

std::string DumpJson(const OrderedJson& j, int indent, char indent_char, bool ensure_ascii,
                     Json::error_handler_t error_handler) {
  return j.dump(indent, indent_char, ensure_ascii, error_handler);
}

}  // namespace orv::record

NLOHMANN_JSON_NAMESPACE_BEGIN
void PrintTo(const json& j, std::ostream* os) { *os << orv::record::DumpJson(j); }
void PrintTo(const ordered_json& j, std::ostream* os) { *os << orv::record::DumpJson(j); }
NLOHMANN_JSON_NAMESPACE_END
