/*
 * Splits a Cookie value at each ";" into views of the caller's text, so the pieces hold only while
 * that text lives.
 */
#include "gatewaylib/middleware/transform/cookie_list.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<CookiePiece> SplitCookies(std::string_view value) {
  std::vector<CookiePiece> pieces;
  while (!value.empty()) {
    std::size_t semi = value.find(';');
    std::string_view text = TrimBlanks(value.substr(0, semi));
    // With no ";" left the remainder becomes empty, which ends the loop.
    value = semi == std::string_view::npos ? std::string_view{} : value.substr(semi + 1);
    if (text.empty()) continue;
    // The first "=" splits, so "a=b=c" has the name "a" and the value "b=c".
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
      pieces.push_back({text, {}, text});
    } else {
      pieces.push_back({TrimBlanks(text.substr(0, eq)), TrimBlanks(text.substr(eq + 1)), text});
    }
  }
  return pieces;
}

}  // namespace orv::gatewaylib::middleware::transform
