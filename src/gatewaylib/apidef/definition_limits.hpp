#pragma once
// Bounds on the lists of an API definition. Every gateway loads each definition whole and
// walks its versions and paths per request; a definition past these bounds is refused when
// it is written (400, the member named) instead of being stored and served.
//
//   if (auto within = CheckDefinitionLimits(raw_definition); !within) ... 400 ...;
#include <cstddef>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::apidef {

// Entries of "version_data.versions".
inline constexpr std::size_t kMaxVersions = 1000;
// Entries of the lists under one version's "paths" and "extended_paths", together.
inline constexpr std::size_t kMaxPathsPerVersion = 10000;
// Entries of any other list or map of the definition.
inline constexpr std::size_t kMaxListEntries = 10000;

// Checks the JSON text of a definition (the "api_definition" member) in one pass, without
// building it. Text that is not JSON passes: the parser that reads it next refuses it. The
// error (kind kInvalidArgument) reads "API object validation failed: '<member>' holds more
// than <limit> entries" ("... paths" for a version), the member named from "api_definition".
Status CheckDefinitionLimits(std::string_view definition);

}  // namespace orv::gatewaylib::apidef
