#include "platform/curl/web_url_base.hpp"

#include <string>

#include "platform/curl/http_client.hpp"

namespace orv::platform::curl {
namespace {

// Longer URLs than libcurl takes are left to the parser to refuse.
constexpr std::size_t kLongestScannedUrl = 8000;

bool StartsWithWebScheme(std::string_view url) {
  auto lower_prefix = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return lower_prefix("http://") || lower_prefix("https://");
}

// A base that CheckWebUrl accepts and whose host is already ended by a path, query or
// fragment: nothing appended can change its scheme or host.
bool SettlesSchemeAndHost(std::string_view base) {
  if (!StartsWithWebScheme(base)) return false;
  const std::size_t authority = base.find("://") + 3;
  if (base.find_first_of("/?#", authority) == std::string_view::npos) return false;
  return CheckWebUrl(base).has_value();
}

// Printable ASCII but the blank, and bytes of UTF-8 sequences: what the parser takes anywhere
// in a path, query or fragment. (Control bytes, a blank or a NUL go to the parser itself.)
bool OnlyPlainBytes(std::string_view rest) {
  for (char ch : rest) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

struct CheckedBase {
  std::string text;
  bool settled = false;
};

bool BaseSettled(std::string_view base) {
  thread_local CheckedBase last;
  if (last.text != base || last.text.empty()) {
    last.text.assign(base);
    last.settled = SettlesSchemeAndHost(base);
  }
  return last.settled;
}

}  // namespace

Status CheckWebUrlOnBase(std::string_view base, std::string_view url) {
  if (url.starts_with(base) && url.size() <= kLongestScannedUrl && BaseSettled(base) &&
      OnlyPlainBytes(url.substr(base.size()))) {
    return Ok();
  }
  return CheckWebUrl(url);
}

}  // namespace orv::platform::curl
