#pragma once
// One uptime check of one host: an HTTP request, or a TCP or TLS conversation of "send" and
// "expect" commands (after an optional PROXY header from the host).
#include <optional>
#include <string>

#include "gatewaylib/uptime/host_data.hpp"

namespace orv::gatewaylib::uptime {

struct CheckSettings {
  // HTTPS checks accept any certificate ("proxy_ssl_insecure_skip_verify").
  bool proxy_ssl_insecure_skip_verify = false;
  // Trusted roots of TLS checks; empty: the system's.
  std::string tls_ca_file;
};

// How long a TCP or TLS check waits for the host to answer an "expect" when the check names
// no time-out of its own.
inline constexpr std::chrono::seconds kDefaultExpectWait{10};
// The time-out of HTTP checks that name none.
inline constexpr std::chrono::milliseconds kDefaultHttpTimeout{500};

// The report, or nothing when the URL cannot be read or the request cannot be made (logged).
// A connection that fails, a failed command or an HTTP transport error sets IsTCPError; a
// TCP or TLS conversation that connected reports 200.
std::optional<HostHealthReport> CheckHost(const HostData& host, const CheckSettings& settings);

}  // namespace orv::gatewaylib::uptime
