#include "gatewaylib/request/real_ip.hpp"

#include "lib/netaddr/host_port.hpp"

namespace orv::gatewaylib::request {

std::string RealIP(const platform::http::Request& request, const TrustedNetworks& trusted,
                   std::string_view context_addr) {
  if (!context_addr.empty()) return std::string(context_addr);
  auto peer = netaddr::SplitHostPort(request.remote_addr);
  std::string peer_host = peer ? peer->host : std::string();
  if (!peer_host.empty() && trusted.Contains(peer_host)) {
    if (auto real = request.headers.Get("X-Real-IP"); !real.empty()) return std::string(real);
    if (auto forwarded = request.headers.Get("X-Forwarded-For"); !forwarded.empty()) {
      return std::string(forwarded.substr(0, forwarded.find(',')));
    }
  }
  return peer_host;
}

}  // namespace orv::gatewaylib::request
