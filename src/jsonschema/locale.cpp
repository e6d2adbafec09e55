/*
 * Supplies the English message templates and the single locale object that the validator words its
 * messages with. A Msg value is turned into its number, which is the position of its template in
 * one constant table. The table holds only literals and the locale has no state, so any thread may
 * read them without a lock.
 */
#include "jsonschema/locale.hpp"

#include <array>

namespace orv::jsonschema {
namespace {

// Entries are matched to Msg by position alone, so both lists must keep the same order:
// Msg::ArrayMinItems has the value 3 and takes the fourth text. A new message needs its text at
// the same place here. A surplus text does not compile, but a shortfall does and leaves empty
// texts at the end. The names inside the braces must equal the keys of the details given when
// rendering, or "<no value>" appears.
constexpr std::array<std::string_view, kMsgCount> kDefaultTexts = {
    "Additional property {{.property}} is not allowed",
    "Array must have at most {{.max}} items",
    "Must have at most {{.max}} properties",
    "Array must have at least {{.min}} items",
    "Must have at least {{.min}} properties",
    "No additional items allowed on array",
    "Not enough items on array to match positional list of schema",
    "{{.x}} cannot be greater than {{.y}}",
    "{{.x}} cannot be used without {{.y}}",
    "Does not match format '{{.format}}'",
    "Does not match pattern '{{.pattern}}'",
    "{{.type}} type is duplicated",
    "{{.field}} must be one of the following: {{.allowed}}",
    "{{.field}}: {{.description}}",
    "{{.number}} must be strictly greater than 0",
    "Internal Error {{.error}}",
    "Property \"{{.property}}\" has a value that fails the schema of pattern {{.pattern}}",
    "Invalid type. Expected: {{.expected}}, given: {{.given}}",
    "{{.key}} cannot be greater than {{.y}}",
    "{{.key}} items must be {{.type}}",
    "{{.key}} items must be unique",
    "Has a dependency on {{.dependency}}",
    "String must include both lower and upper case characters",
    "Must be a multiple of {{.multiple}}",
    "{{.key}} must be greater than or equal to 0",
    "{{.x}} must be of a {{.y}}",
    "{{.x}} must be of an {{.y}}",
    "{{.key}} must be of type {{.type}}",
    "{{.key}} must be a valid format {{.given}}",
    "{{.key}} must be a valid regex",
    "{{.type}} is not a valid type -- ",
    "Must validate all the schemas (allOf)",
    "Must validate at least one schema (anyOf)",
    "Must be greater than {{.min}}",
    "Must be greater than or equal to {{.min}}",
    "Must be less than {{.max}}",
    "Must be less than or equal to {{.max}}",
    "Must not validate the schema (not)",
    "Must validate one and only one schema (oneOf)",
    "String must include at least {{.min_numeric}} numeric characters",
    "Reference {{.reference}} must be canonical",
    "Invalid regex pattern '{{.pattern}}'",
    "{{.property}} is required",
    "String must not include sequential chars: {{.sequential_chars}}",
    "String must include at least {{.min_special}} special characters (like '@', '$', '*' etc.)",
    "String length must be greater than or equal to {{.min}}",
    "String length must be less than or equal to {{.max}}",
    "{{.type}} items must be unique",
    "Could not read schema from HTTP, response status is {{.status}}",
};

}  // namespace

// The index is not range checked, so m must be a declared enumerator. The returned view points at
// a string literal and stays valid for the whole run.
std::string_view DefaultLocale::Text(Msg m) const {
  return kDefaultTexts[static_cast<std::size_t>(m)];
}

const Locale& CurrentLocale() {
  // Built on the first call, which the language makes safe across threads; the reference returned
  // stays good until the program exits.
  static const DefaultLocale locale;
  return locale;
}

}  // namespace orv::jsonschema
