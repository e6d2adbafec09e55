#pragma once
// Path-style glob patterns: "*" matches any run of characters other than "/", "?" one such
// character, "[...]" a class ("[^...]" negated, "a-z" ranges), "\" escapes the next character.
#include <optional>
#include <string_view>

namespace orv::platform::csrf {

// Whether the pattern matches the whole name; nullopt for a malformed pattern.
std::optional<bool> GlobMatch(std::string_view pattern, std::string_view name);

}  // namespace orv::platform::csrf
