#pragma once
// Blanks of HTTP's grammar (space and horizontal tab) around header values and list items.
#include <string_view>

namespace orv::platform::http::detail {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace orv::platform::http::detail
