/*
 * Copies a request's target, method, host, headers and cookies into one JSON object that does not
 * depend on the request afterwards. The first value of a repeated name wins. Header names are
 * brought to one spelling before that check, while cookie names are compared as sent.
 */
#include "dashboard/graphql/api/request_context.hpp"

namespace orv::dashboard::graphql::api {

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A letter is raised only at the start or right after a "-": "X-CSRF-TOKEN" becomes
    // "X-Csrf-Token".
    upper = c == '-';
  }
  return out;
}

platform::graphql::Json RequestContext(const platform::http::Request& request) {
  platform::graphql::Json headers = platform::graphql::Json::object();
  for (const auto& field : request.headers.All()) {
    std::string name = CanonicalHeaderName(field.name);
    if (!headers.contains(name)) headers[name] = std::string(field.value);
  }
  platform::graphql::Json cookies = platform::graphql::Json::object();
  for (std::string_view line : request.headers.Values("Cookie")) {
    while (!line.empty()) {
      std::size_t semi = line.find(';');
      std::string_view part = line.substr(0, semi);
      // The line moves on before the part is checked, so that skipping a malformed part cannot
      // loop forever.
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      std::size_t eq = part.find('=');
      // Drops "broken" and "=x". Only the first "=" splits, so "a=b=c" gives "b=c".
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string name(part.substr(0, eq));
      if (!cookies.contains(name)) {
        std::string_view value = part.substr(eq + 1);
        // The size check keeps a lone quote mark from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        cookies[name] = std::string(value);
      }
    }
  }
  return {{"uri", request.target},
          {"method", request.method},
          {"host", std::string(request.Host())},
          {"headers", std::move(headers)},
          {"cookies", std::move(cookies)}};
}

}  // namespace orv::dashboard::graphql::api
