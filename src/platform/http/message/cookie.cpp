/*
 * Builds the "Set-Cookie" value an answer sends and finds the first cookie of a given name in a
 * request. Writing checks the name, filters the value and then appends the attributes in a fixed
 * order; an empty result means the name was refused, and SetCookie then adds no header. Reading
 * leaves the parsing to ForEachCookie.
 */
#include "platform/http/message/cookie.hpp"

#include <ctime>

#include "platform/http/message/cookie_pairs.hpp"
#include "platform/http/message/files.hpp"

namespace orv::platform::http {
namespace {

// Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
// 0x7f).
bool IsTokenChar(char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return c > 0x20 && c < 0x7f && kSeparators.find(c) == std::string_view::npos;
}

bool ValidName(std::string_view name) {
  // Without this check an empty name would pass, as the loop would find nothing to refuse.
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Bytes a cookie value may carry; others are dropped rather than breaking the header.
bool ValidValueByte(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// Filters first and quotes afterwards. The filter removes '"' and '\\', so the added quotes are
// the only ones and need no escaping: a b" becomes a b and then "a b".
std::string SanitizeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (ValidValueByte(c)) out += c;
  }
  // A value with a blank or comma is sent quoted.
  if (out.find_first_of(" ,") != std::string::npos) out = '"' + out + '"';
  return out;
}

std::string HttpDate(std::chrono::system_clock::time_point t) {
  return FormatHttpDate(std::chrono::system_clock::to_time_t(t));
}

}  // namespace

// Returning true stops the search at the first match. A cookie sent as "b=" gives an empty view,
// which differs from nullopt for no such cookie.
std::optional<std::string_view> FirstCookie(const Request& request, std::string_view name) {
  std::optional<std::string_view> first;
  detail::ForEachCookie(request.headers, name, [&](std::string_view value) {
    first = value;
    return true;
  });
  return first;
}

std::string SetCookieValue(const Cookie& cookie) {
  if (!ValidName(cookie.name)) return {};
  std::string out = cookie.name + "=" + SanitizeValue(cookie.value);
  if (!cookie.path.empty()) out += "; Path=" + cookie.path;
  if (!cookie.domain.empty()) out += "; Domain=" + cookie.domain;
  if (cookie.expires) out += "; Expires=" + HttpDate(*cookie.expires);
  // Expires and Max-Age may both be written; clients that know Max-Age let it win.
  if (cookie.max_age > 0) {
    out += "; Max-Age=" + std::to_string(cookie.max_age);
  } else if (cookie.max_age < 0) {
    out += "; Max-Age=0";
  }
  if (cookie.http_only) out += "; HttpOnly";
  if (cookie.secure) out += "; Secure";
  if (!cookie.same_site.empty()) out += "; SameSite=" + cookie.same_site;
  return out;
}

void SetCookie(Response& response, const Cookie& cookie) {
  std::string value = SetCookieValue(cookie);
  // Added as a field of its own, because several cookies cannot share one Set-Cookie line.
  if (!value.empty()) response.Header().Add("Set-Cookie", value);
}

}  // namespace orv::platform::http
