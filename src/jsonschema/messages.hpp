#pragma once
// Error details and the rendering of message templates over them. Templates hold literal
// text and {{.name}} placeholders; each distinct template text is parsed once and kept in a
// process-wide cache shared by every thread.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "jsonschema/locale.hpp"
#include "jsonschema/value.hpp"
#include "lib/errors/error.hpp"

namespace orv::jsonschema {

// A detail: text (also expressions and references, kept as their source text), integer,
// float, boolean, or a JSON value.
using DetailValue = std::variant<std::string, std::int64_t, double, bool, Value>;
using ErrorDetails = std::map<std::string, DetailValue, std::less<>>;

// A detail in its default text form: texts as they are, integers in decimal, floats in the
// shortest "%g" form, booleans as true/false, JSON values as their JSON text (a string value
// as its content).
std::string DetailText(const DetailValue& v);

// The template rendered over the details; a missing detail renders as "<no value>". A
// template that does not parse gives the parse failure's text instead.
std::string FormatErrorDescription(std::string_view template_text, const ErrorDetails& details);

// The template of `m` in the current locale rendered over the details. Used for refusals of
// schemas and loaders, whose error is the rendered text.
std::string RenderMessage(Msg m, const ErrorDetails& details = {});
inline std::unexpected<Error> FailWith(Msg m, const ErrorDetails& details = {}) {
  return Fail(RenderMessage(m, details));
}

}  // namespace orv::jsonschema
