#include "lib/netaddr/host_port.hpp"

namespace orv::netaddr {

Result<HostPort> SplitHostPort(std::string_view a) {
  auto fail = [&](std::string_view why) {
    return Fail("address " + std::string(a) + ": " + std::string(why),
                why == kMissingPort ? ErrorKind::kNotFound : ErrorKind::kInvalidArgument);
  };
  constexpr std::string_view kTooManyColons = "too many colons in address";
  auto colon = a.rfind(':');
  if (colon == std::string_view::npos) return fail(kMissingPort);
  HostPort out;
  std::size_t j = 0, k = 0;
  if (a[0] == '[') {
    auto end = a.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == a.size()) return fail(kMissingPort);
    if (end + 1 != colon) return fail(a[end + 1] == ':' ? kTooManyColons : kMissingPort);
    out.host.assign(a.substr(1, end - 1));
    j = 1;
    k = end + 1;
  } else {
    out.host.assign(a.substr(0, colon));
    if (out.host.find(':') != std::string::npos) return fail(kTooManyColons);
  }
  if (a.substr(j).find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  if (a.substr(k).find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  out.port.assign(a.substr(colon + 1));
  return out;
}

std::string HostOfPeer(std::string_view address) {
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close != std::string_view::npos) return std::string(address.substr(1, close - 1));
  }
  auto colon = address.rfind(':');
  if (colon != std::string_view::npos && address.find(':') == colon) {
    return std::string(address.substr(0, colon));
  }
  return std::string(address);
}

}  // namespace orv::netaddr
