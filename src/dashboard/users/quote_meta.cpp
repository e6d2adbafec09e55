/*
 * Escapes text for use in a regular expression, so that "a.b" becomes "a\.b" and no longer matches
 * "axb".
 */
#include "dashboard/users/quote_meta.hpp"

namespace orv::dashboard::users {

std::string QuoteMeta(std::string_view text) {
  constexpr std::string_view kSpecial = R"(\.+*?()|[]{}^$)";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace orv::dashboard::users
