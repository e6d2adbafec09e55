#pragma once
// Regular expressions of schemas ("pattern", the names of "patternProperties", the format
// "regex"): RE2 syntax, matched anywhere in the text.
#include <memory>
#include <string_view>

#include <re2/re2.h>

namespace orv::jsonschema {

// Options that keep RE2 from writing compile errors to standard error.
const RE2::Options& QuietOptions();

// The compiled expression, or null when the text does not compile.
std::shared_ptr<const RE2> CompileRegex(std::string_view pattern);

// Whether the expression matches anywhere in the text.
inline bool MatchesAnywhere(const RE2& rx, std::string_view text) {
  return RE2::PartialMatch(text, rx);
}

}  // namespace orv::jsonschema
