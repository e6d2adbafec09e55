#pragma once
// JSON text to a tree and a tree to text, compiled once in this library. nlohmann's parser and
// serializer are long templates: every file that called Json::parse or dump() itself compiled
// and optimised them again. Callers use these instead; each keeps the behaviour of the call it
// stands for.
#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>
#include <string_view>

namespace orv::record {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Json::parse(text): a text that is not JSON throws J::parse_error. J is Json or OrderedJson.
template <class J = Json>
J ParseJsonOrThrow(std::string_view text);

// Json::parse(text, nullptr, false), for text from outside: a text that is not JSON, or whose
// arrays and objects nest deeper than kMaxJsonDepth (json.hpp), gives a discarded value
// (is_discarded()) instead of a tree that recursion over it could not survive.
template <class J = Json>
J ParseJsonOrDiscarded(std::string_view text);

// j.dump(indent, indent_char, ensure_ascii, error_handler): compact when indent is negative.
std::string DumpJson(const Json& j, int indent = -1, char indent_char = ' ',
                     bool ensure_ascii = false,
                     Json::error_handler_t error_handler = Json::error_handler_t::strict);
std::string DumpJson(const OrderedJson& j, int indent = -1, char indent_char = ' ',
                     bool ensure_ascii = false,
                     Json::error_handler_t error_handler = Json::error_handler_t::strict);

}  // namespace orv::record

// The two tree types' own members (copies, comparisons, lookups, iteration, conversions) are
// compiled once, in json_instances.cpp: a file that uses a tree still sees their bodies to fold
// small ones in, but no longer emits and optimises its own copy of each member it calls. Code
// built for a loadable module (position-independent and not a program's) keeps its own copies:
// a program exports only this system's names to its modules.
#if !defined(__PIC__) || defined(__PIE__)
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
#endif

// Test frameworks print a value through a PrintTo found beside its type. Declared here, JSON
// values in failed assertions are printed through DumpJson (the same compact text), instead of
// through nlohmann's operator<<, which would compile the serializer into every test file that
// compares JSON values.
NLOHMANN_JSON_NAMESPACE_BEGIN
void PrintTo(const json& j, std::ostream* os);
void PrintTo(const ordered_json& j, std::ostream* os);
NLOHMANN_JSON_NAMESPACE_END
