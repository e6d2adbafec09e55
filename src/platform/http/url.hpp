#pragma once
// Percent-encoding and query strings, as browsers and HTTP clients write them.
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message.hpp"

namespace orv::platform::http {

// Decodes %XX escapes; with `plus_is_space` also "+" (query and form values). Nullopt for a
// malformed escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);
// Escapes everything except unreserved characters (letters, digits, "-", ".", "_", "~").
std::string QueryEscape(std::string_view text);
// Parses "a=1&b=2&a=3"; pairs that do not decode are skipped.
Values ParseQuery(std::string_view query);

// Splits a request target into the decoded path and the raw query. A path that does not
// decode is kept as sent.
void SplitTarget(std::string_view target, std::string& path, std::string& raw_query);

// Resolves "." and "..", merges repeated "/" and drops a trailing "/" (but keeps "/").
// Relative paths stay relative; an empty path gives ".".
std::string CleanPath(std::string_view path);
// The same into `out`, reusing its storage.
void CleanPathInto(std::string_view path, std::string& out);
// True when CleanPath would give the path back as it is.
bool IsCleanPath(std::string_view path);

}  // namespace orv::platform::http
