/*
 * Brings header names, queries and request paths to one fixed form, working byte by byte on plain
 * strings.
 */
#include "gatewaylib/request/canonical.hpp"

#include <cctype>

#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::request {
namespace {

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kOthers = "!#$%&'*+-.^_`|~";
  return kOthers.find(static_cast<char>(c)) != std::string_view::npos;
}

void AppendQueryEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High four bits first, then the low four: "/" is 0x2F and becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    // One character outside the token set leaves the whole name as it came, with no partial change
    // of case.
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string canonical(name);
  bool upper = true;
  for (char& c : canonical) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    // The letter after a "-" starts a new word: "x-FOO-id" becomes "X-Foo-Id".
    upper = c == '-';
  }
  return canonical;
}

std::string EncodeQuery(const platform::http::Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      // Each pair writes at least "=", so out is empty only before the first one. A key without
      // values adds nothing.
      if (!out.empty()) out.push_back('&');
      AppendQueryEscaped(out, key);
      out.push_back('=');
      AppendQueryEscaped(out, value);
    }
  }
  return out;
}

std::string_view RawPath(std::string_view target) {
  std::string_view path = platform::http::TargetRawPath(target);
  return path.empty() ? std::string_view("/") : path;
}

}  // namespace orv::gatewaylib::request
