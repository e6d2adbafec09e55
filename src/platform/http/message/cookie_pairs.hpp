#pragma once
// Internal to platform/http: the cookies a request sends, read from its "Cookie" fields.
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::platform::http::detail {

// Calls `found` with the value of every cookie named `name`, in the order sent (quotes around
// a value taken off), until it returns true.
template <class Found>
void ForEachCookie(const Headers& headers, std::string_view name, Found found) {
  for (const auto& field : headers.All()) {
    if (!EqualsIgnoreCase(field.name, "Cookie")) continue;
    std::string_view line = field.value;
    while (!line.empty()) {
      const std::size_t semi = line.find(';');
      std::string_view part = line.substr(0, semi);
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      const std::size_t eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (found(value)) return;
    }
  }
}

}  // namespace orv::platform::http::detail
