#pragma once
// Cookies that an answer sets ("Set-Cookie").
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::platform::http {

struct Cookie {
  std::string name;
  std::string value;
  std::string path;    // no attribute when empty
  std::string domain;  // no attribute when empty
  std::optional<std::chrono::system_clock::time_point> expires;
  // Above 0: "Max-Age=n"; below 0: "Max-Age=0" (delete now); 0: no attribute.
  int max_age = 0;
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "Lax", "Strict", "None" or empty
};

// The value of the first cookie with this name that the request sends, as a view into the
// request's "Cookie" field (Request::Cookie without the copy).
std::optional<std::string_view> FirstCookie(const Request& request, std::string_view name);

// The "Set-Cookie" value of the cookie; empty for a cookie without a valid name.
std::string SetCookieValue(const Cookie& cookie);

// Adds the cookie to the answer's headers (nothing for a cookie without a valid name).
void SetCookie(Response& response, const Cookie& cookie);

}  // namespace orv::platform::http
