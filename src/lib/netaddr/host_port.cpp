/*
 * Splits "host:port" texts in a strict and a lenient way. Split does the strict work on views and
 * answers with a reason, empty on success; SplitHostPort turns that into copied strings or an
 * error, and HostOfHostPort into a view or nothing. HostOfPeer does not use Split, as it must hand
 * back texts without a port unchanged.
 */
#include "lib/netaddr/host_port.hpp"

#include <cstring>

namespace orv::netaddr {

namespace {

struct HostPortView {
  std::string_view host;  // without brackets
  std::string_view port;
};

// The split of SplitHostPort, as views into `a`; the reason when it fails.
std::string_view Split(std::string_view a, HostPortView& out) {
  constexpr std::string_view kTooManyColons = "too many colons in address";
  auto colon = a.rfind(':');
  if (colon == std::string_view::npos) return kMissingPort;
  // The common form first, "host:port" with no bracket and no other colon (a client's
  // address on every forwarded request).
  const char* text = a.data();
  // The last colon is known, so only the text before it is searched for another; brackets are
  // searched for in the port too.
  if (std::memchr(text, ':', colon) == nullptr && std::memchr(text, '[', a.size()) == nullptr &&
      std::memchr(text, ']', a.size()) == nullptr) {
    out.host = std::string_view(text, colon);
    out.port = std::string_view(text + colon + 1, a.size() - colon - 1);
    return {};
  }
  // Where the searches for stray brackets start: past the opening one for j, past the closing one
  // for k, so a proper pair is not reported.
  std::size_t j = 0, k = 0;
  if (a[0] == '[') {
    auto end = a.find(']');
    if (end == std::string_view::npos) return "missing ']' in address";
    if (end + 1 == a.size()) return kMissingPort;
    // In "[::1]:80:1" a colon follows the bracket, so there are too many; in "[a]b:1" a letter
    // follows, so the port counts as missing.
    if (end + 1 != colon) return a[end + 1] == ':' ? kTooManyColons : kMissingPort;
    out.host = a.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    out.host = a.substr(0, colon);
    if (out.host.find(':') != std::string_view::npos) return kTooManyColons;
  }
  if (a.substr(j).find('[') != std::string_view::npos) return "unexpected '[' in address";
  if (a.substr(k).find(']') != std::string_view::npos) return "unexpected ']' in address";
  out.port = a.substr(colon + 1);
  return {};
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view a) {
  HostPortView view;
  if (std::string_view why = Split(a, view); !why.empty()) {
    return Fail("address " + std::string(a) + ": " + std::string(why),
                why == kMissingPort ? ErrorKind::kNotFound : ErrorKind::kInvalidArgument);
  }
  return HostPort{std::string(view.host), std::string(view.port)};
}

std::string_view HostOfHostPort(std::string_view address) {
  HostPortView view;
  // The reason decides, not view.host, which may be set before a failure: "a]:1" stores "a]" and
  // is then rejected.
  return Split(address, view).empty() ? view.host : std::string_view();
}

std::string HostOfPeer(std::string_view address) {
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close != std::string_view::npos) return std::string(address.substr(1, close - 1));
  }
  auto colon = address.rfind(':');
  // Only a lone colon marks a port; "::1" has two and is returned whole.
  if (colon != std::string_view::npos && address.find(':') == colon) {
    return std::string(address.substr(0, colon));
  }
  return std::string(address);
}

}  // namespace orv::netaddr
