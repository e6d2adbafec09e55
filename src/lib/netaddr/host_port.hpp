#pragma once
// "host:port" texts: splitting them as network addresses are read everywhere in the system.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::netaddr {

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits "host:port", "[v6]:port" or "[v6%zone]:port". Errors read "address <text>: <reason>",
// the reason one of "missing port in address", "too many colons in address", "missing ']' in
// address", "unexpected '[' in address", "unexpected ']' in address". A missing port has the
// kind kNotFound (see IsMissingPort), every other reason kInvalidArgument.
Result<HostPort> SplitHostPort(std::string_view address);

inline constexpr std::string_view kMissingPort = "missing port in address";

// The address is well formed but names no port ("host", "[::1]").
inline bool IsMissingPort(const Error& e) { return e.Is(ErrorKind::kNotFound); }

// The host SplitHostPort finds (without brackets), as a view into `address`; empty when the
// address does not split into host and port.
std::string_view HostOfHostPort(std::string_view address);

// A peer's address without its port: "[::1]:5000" gives "::1", "10.0.0.1:80" "10.0.0.1"; an
// address without a port ("::1", "host") stays as it is.
std::string HostOfPeer(std::string_view address);

}  // namespace orv::netaddr
