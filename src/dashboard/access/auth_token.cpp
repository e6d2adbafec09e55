#include "dashboard/access/auth_token.hpp"

#include "platform/http/message/cookie.hpp"

namespace orv::dashboard::access {

std::string_view FindAuthToken(const platform::http::Request& request, std::string& held) {
  // Asked in the case clients send it in: a name of the same letters compares at once.
  std::string_view header = request.headers.Get("Authorization");
  if (!header.empty()) {
    if (header.size() >= 7 && header.starts_with("Bearer ")) return header.substr(7);
    return header;
  }
  held = request.FormValue("authorization");
  if (!held.empty()) return held;
  return platform::http::FirstCookie(request, "authorisation").value_or(std::string_view{});
}

std::string GetAuthToken(const platform::http::Request& request) {
  std::string held;
  return std::string(FindAuthToken(request, held));
}

}  // namespace orv::dashboard::access
