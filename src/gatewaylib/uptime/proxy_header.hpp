#pragma once
// A PROXY protocol header (version 1 text or version 2 binary) at the start of what a host
// sends: how long it is, so that the bytes after it can be compared.
#include <cstddef>
#include <optional>
#include <string_view>

namespace orv::gatewaylib::uptime {

inline constexpr std::size_t kProxyHeaderBuffer = 4096;

// The header's length when `data` begins with a whole one; 0 when it cannot begin with one;
// nothing while `data` is a beginning of a header still incomplete.
std::optional<std::size_t> ProxyHeaderLength(std::string_view data);

}  // namespace orv::gatewaylib::uptime
