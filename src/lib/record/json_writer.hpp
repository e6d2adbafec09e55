#pragma once
// Low-level JSON text output in the system's form: "<", ">" and "&" escaped as \u003c,
// \u003e and \u0026, invalid UTF-8 replaced by U+FFFD, U+2028/2029 escaped.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::record {

void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonInt(std::string& out, std::int64_t v);
void AppendJsonUint(std::string& out, std::uint64_t v);
void AppendJsonDouble(std::string& out, double v);

// Re-indents a compact JSON text: one member or element per line, `indent` per level,
// empty objects and arrays kept as {} and [].
std::string IndentJson(std::string_view compact, std::string_view indent);

}  // namespace orv::record
