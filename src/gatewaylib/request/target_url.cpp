/*
 * Splits an upstream target's URL into its parts and writes the parts back as text.
 * ParseTargetUrlView does the parsing and returns views into the caller's text, which must outlive
 * them; ParseTargetUrl copies these into a TargetUrl of its own. Hostname and Port are worked out
 * from the stored host on each call, and String goes through UrlText, which also takes views.
 */
#include "gatewaylib/request/target_url.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace orv::gatewaylib::request {
namespace {

std::unexpected<Error> ParseError(std::string_view text, std::string_view reason) {
  return Fail("parse \"" + std::string(text) + "\": " + std::string(reason));
}

bool ValidScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string TargetUrl::Hostname() const {
  // An IPv6 host has colons of its own, so it is cut at the bracket: "[::1]:80" gives "::1".
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    return close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
  }
  auto colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

int TargetUrl::Port() const {
  const auto colon = host.rfind(':');
  // A "]" behind the last colon means the colon belongs to the address, as in "[::1]", and no port
  // was given.
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) {
    return scheme == "https" ? 443 : 80;
  }
  // The usual text of digits alone is read without a call into the C library.
  const char* begin = host.data() + colon + 1;
  const char* end = host.data() + host.size();
  int port = 0;
  const auto read = std::from_chars(begin, end, port);
  // The short way counts only if it used up all the text. Otherwise atoi reads the leading digits,
  // so "80x" gives 80; it relies on the terminating zero of the host string.
  return read.ec == std::errc() && read.ptr == end ? port : std::atoi(begin);
}

std::string TargetUrl::String() const {
  return UrlText({.scheme = scheme,
                  .user_info = user_info,
                  .host = host,
                  .path = path,
                  .raw_query = raw_query});
}

std::string UrlText(const TargetUrlView& url) {
  std::string out;
  // The 6 is room for the separators: ":", "//", "@", "/" and "?".
  out.reserve(url.scheme.size() + url.user_info.size() + url.host.size() + url.path.size() +
              url.raw_query.size() + 6);
  if (!url.scheme.empty()) {
    out += url.scheme;
    out += ':';
  }
  if (!url.scheme.empty() || !url.host.empty()) {
    out += "//";
    if (!url.user_info.empty()) {
      out += url.user_info;
      out += '@';
    }
    out += url.host;
  }
  // Without this slash, host "h" and path "v1" would run together as "hv1".
  if (!url.path.empty() && url.path[0] != '/' && !url.host.empty()) out += '/';
  out += url.path;
  if (!url.raw_query.empty()) {
    out += '?';
    out += url.raw_query;
  }
  return out;
}

Result<TargetUrl> ParseTargetUrl(std::string_view text) {
  auto view = ParseTargetUrlView(text);
  if (!view) return std::unexpected(view.error());
  TargetUrl url;
  url.scheme.reserve(view->scheme.size());
  for (char c : view->scheme) {
    url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  url.user_info = std::string(view->user_info);
  url.host = std::string(view->host);
  url.path = std::string(view->path);
  url.raw_query = std::string(view->raw_query);
  return url;
}

Result<TargetUrlView> ParseTargetUrlView(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return ParseError(text, "net/url: invalid control character in URL");
    }
  }
  TargetUrlView url;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, colon);
    // With a slash before it, the colon is part of the path, as in "/a:b".
    if (scheme.find('/') == std::string_view::npos) {
      if (!ValidScheme(scheme)) return ParseError(text, "missing protocol scheme");
      url.scheme = scheme;
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // The last "@" divides, so "u:p@w@h" gives user info "u:p@w" and host "h". It is cut off
    // before the check below, which lets user info contain "%" escapes that a host may not.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.user_info = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    for (char c : authority) {
      if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '"') {
        return ParseError(text, std::string("invalid character \"") + c + "\" in host name");
      }
    }
    url.host = authority;
  }
  url.path = rest;
  return url;
}

}  // namespace orv::gatewaylib::request
