#pragma once
// The parts of an absolute URL the proxy and the response handlers read and rewrite: scheme, host
// (with port), path (percent-escaped as written), query.
//
//   auto url = ParseTargetUrl("http://up:8080/base/?a=1");   // scheme "http", host "up:8080"
//   url->String();                                           // back to text
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::request {

struct TargetUrl {
  std::string scheme;     // lower case
  std::string user_info;  // without "@"
  std::string host;       // "host" or "host:port"
  std::string path;       // as written, escapes kept
  std::string raw_query;  // without "?"

  // The host without its port ("[::1]" as "::1").
  std::string Hostname() const;
  // The port after the host's last colon, as std::atoi reads it; else the scheme's own (443
  // for "https", 80 otherwise).
  int Port() const;
  std::string String() const;
};

// The same parts as views into a URL's text (the scheme as written), for a caller that reads
// or rebuilds a URL without copying its parts.
struct TargetUrlView {
  std::string_view scheme;
  std::string_view user_info;
  std::string_view host;
  std::string_view path;
  std::string_view raw_query;
};

// Errors read `parse "<url>": <reason>`.
Result<TargetUrl> ParseTargetUrl(std::string_view text);
Result<TargetUrlView> ParseTargetUrlView(std::string_view text);
// The URL's text from its parts (TargetUrl::String of the same parts).
std::string UrlText(const TargetUrlView& url);

}  // namespace orv::gatewaylib::request
