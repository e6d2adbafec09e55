#include "gatewaylib/request/real_ip.hpp"

#include "lib/netaddr/host_port.hpp"
#include "lib/snapshot/latest.hpp"

namespace orv::gatewaylib::request {
namespace {

snapshot::Latest<TrustedNetworks>& NodeTrustedProxies() {
  static snapshot::Latest<TrustedNetworks> networks(std::make_shared<const TrustedNetworks>());
  return networks;
}

}  // namespace

ClientAddress FindClientAddress(const platform::http::Request& request,
                                const TrustedNetworks& trusted) {
  auto peer = netaddr::SplitHostPort(request.remote_addr);
  std::string peer_host = peer ? peer->host : std::string();
  if (!peer_host.empty() && trusted.Contains(peer_host)) {
    // A PROXY protocol header came from the trusted peer itself; the headers after it came
    // from whoever the peer let through, and count only without one.
    if (!request.proxy_source.empty()) {
      auto source = netaddr::SplitHostPort(request.proxy_source);
      if (source && !source->host.empty()) return {source->host, false};
    }
    // Read from the headers, or not found there: either way a later change of them counts.
    if (auto real = request.headers.Get("X-Real-IP"); !real.empty()) {
      return {std::string(real), true};
    }
    if (auto forwarded = request.headers.Get("X-Forwarded-For"); !forwarded.empty()) {
      return {std::string(forwarded.substr(0, forwarded.find(','))), true};
    }
    return {std::move(peer_host), true};
  }
  return {std::move(peer_host), false};
}

std::string RealIP(const platform::http::Request& request, const TrustedNetworks& trusted,
                   std::string_view context_addr) {
  if (!context_addr.empty()) return std::string(context_addr);
  return FindClientAddress(request, trusted).host;
}

std::string RequestIPHops(const platform::http::Request& request) {
  std::string_view host = netaddr::HostOfHostPort(request.remote_addr);
  if (host.empty()) return {};
  // Built in the string returned: the hops sent, then the client's own address.
  std::string hops;
  for (const auto& field : request.headers.All()) {
    if (!platform::http::EqualsIgnoreCase(field.name, "X-Forwarded-For")) continue;
    if (!hops.empty()) hops += ", ";
    hops += field.value;
  }
  if (!hops.empty()) hops += ", ";
  hops += host;
  return hops;
}

std::string RealIP(const platform::http::Request& request, std::string_view context_addr) {
  return RealIP(request, *NodeTrustedProxies().Load(), context_addr);
}

ClientAddress FindClientAddress(const platform::http::Request& request) {
  return FindClientAddress(request, *NodeTrustedProxies().Load());
}

Status InstallTrustedProxies(const std::vector<std::string>& cidrs) {
  auto parsed = TrustedNetworks::Parse(cidrs);
  if (!parsed) return std::unexpected(parsed.error());
  NodeTrustedProxies().Store(std::make_shared<const TrustedNetworks>(std::move(*parsed)));
  return Ok();
}

}  // namespace orv::gatewaylib::request
