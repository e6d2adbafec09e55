#pragma once
// The change an audited request made: the JSON merge patch (RFC 7386) that turns the old form
// of an object into the new one.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::access {

// `old_json` and `new_json` are JSON texts; "null" stands for an absent object. Two arrays of
// objects of equal length give the array of the element-wise patches. The result is compact
// JSON with the members of every object in byte order of their names. Errors: "Invalid JSON
// Document" for texts that are neither objects, null nor arrays of objects of equal length,
// "Mismatched JSON Documents" for an array against a non-array.
Result<std::string> GetJSONDiff(std::string_view old_json, std::string_view new_json);

}  // namespace orv::dashboard::access
