/*
 * Builds addresses by testing the host settings in a fixed order and stopping at the first that
 * applies. For an API these are its custom domain, the organisation's cname, the gateway host name
 * and last the control API's host, with the path chosen separately by ApiListenPath. A portal
 * address depends on EnableHostNames first, then on the recorded domain or the gateway host name,
 * and falls back to the machine's own address or localhost.
 */
#include "dashboard/web/urls.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "config/global.hpp"
#include "dashboard/web/routes.hpp"

namespace orv::dashboard::web {
namespace {

std::string Scheme(const config::Config& c) {
  return c.HostConfig.GenerateHTTPS ? "https://" : "http://";
}

void EraseFirst(std::string& s, std::string_view what) {
  auto at = s.find(what);
  if (at != std::string::npos) s.erase(at, what.size());
}

// "host:port" split as a network address: the host part when the split works and names a
// host, else the whole text (a setting without port stays whole).
std::string HostPart(const std::string& hostport) {
  std::string host;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string::npos || close + 1 >= hostport.size() || hostport[close + 1] != ':') {
      return hostport;
    }
    host = hostport.substr(1, close - 1);
  } else {
    auto colon = hostport.find(':');
    // A second colon outside brackets, as in "::1", means the text is no host and port pair, so it
    // stays whole.
    if (colon == std::string::npos || hostport.find(':', colon + 1) != std::string::npos) {
      return hostport;
    }
    host = hostport.substr(0, colon);
  }
  return host.empty() ? hostport : host;
}

// The slug replaces the listen path only when host names are off, the API has no domain, a gateway
// host name is set and the slug is not empty: "/orders/" with slug "orders-slug" then becomes
// "/orders-slug/".
std::string ApiListenPath(const config::Config& c, const ApiAddressFields& api) {
  if (c.HostConfig.EnableHostNames) return std::string(api.listen_path);
  if (!api.domain.empty()) return std::string(api.listen_path);
  if (!c.HostConfig.GatewayHostname.empty()) {
    if (api.slug.empty()) return std::string(api.listen_path);
    return "/" + std::string(api.slug) + "/";
  }
  return std::string(api.listen_path);
}

std::string OrvHost(const config::Config& c) {
  std::string host = c.OrvApi.Host;
  EraseFirst(host, "https://");
  EraseFirst(host, "http://");
  EraseFirst(host, "/");
  return host;
}

// The IPv4 form of an address: IPv4 itself or an IPv4-mapped IPv6 address.
std::optional<in_addr> IPv4Form(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
  if (sa->sa_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      in_addr v4;
      std::memcpy(&v4, a6.s6_addr + 12, 4);
      return v4;
    }
  }
  return std::nullopt;
}

bool IsLoopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET6 &&
      IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)) {
    return true;
  }
  auto v4 = IPv4Form(sa);
  return v4 && (ntohl(v4->s_addr) >> 24) == 127;
}

}  // namespace

std::string GetAPIListenPath(const ApiAddressFields& api) {
  return ApiListenPath(*config::Global(), api);
}

std::string CleanOrvHost() { return OrvHost(*config::Global()); }

ApiURL GetAPIURL(const ApiAddressFields& api, const OrgAddressFields& org) {
  auto c = config::Global();
  const std::string scheme = Scheme(*c);
  ApiURL out;
  out.base_path = ApiListenPath(*c, api);
  const auto& hc = c->HostConfig;
  if (!api.domain.empty()) {
    out.host = std::string(api.domain);
  } else if (!hc.EnableHostNames && org.cname_enabled && !org.cname.empty()) {
    out.host = std::string(org.cname);
  } else if (!hc.GatewayHostname.empty()) {
    if (hc.DisableOrgSlugPrefix || org.owner_slug.empty()) {
      out.host = hc.GatewayHostname;
    } else {
      out.host = std::string(org.owner_slug) + "." + hc.GatewayHostname;
    }
  } else {
    const std::string host = OrvHost(*c);
    const std::string& port = c->OrvApi.Port;
    out.url = scheme + host + ":" + port + out.base_path;
    out.host = port == "80" ? host : host + ":" + port;
    return out;
  }
  out.url = scheme + out.host + out.base_path;
  return out;
}

std::string GetDashboardURL() {
  auto c = config::Global();
  return Scheme(*c) + c->EmailBackend.DashboardHostname;
}

Result<std::string> GetExternalIP() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Fail(std::string("route ip+net: ") + std::strerror(errno));
  // Frees the list on every way out; it is set up after the error return because a failed call
  // hands over no list.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    // An entry may have no address at all, so the null test has to come before IsLoopback reads
    // the family.
    if (!it->ifa_addr || IsLoopback(it->ifa_addr)) continue;
    auto v4 = IPv4Form(it->ifa_addr);
    if (!v4) continue;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &*v4, text, sizeof text)) continue;
    return std::string(text);
  }
  return Fail("are you connected to the network?");
}

std::string GetPortalURL(const OrgAddressFields& org,
                         const std::optional<std::string>& recorded_domain,
                         std::string_view portal_base_path, const ExternalIPSource& external_ip) {
  auto c = config::Global();
  const auto& hc = c->HostConfig;
  const std::string scheme = Scheme(*c);
  const std::string base(portal_base_path);
  const std::string host = HostPart(hc.Hostname);
  const std::string port = std::to_string(c->ListenPort);
  const std::string prefix = hc.DisableOrgSlugPrefix ? "" : "/" + std::string(org.id_hex);
  // Called only where no configured host applies. An empty source is turned into a failure,
  // because calling an empty std::function throws; any failure ends as "localhost".
  auto external = [&] {
    auto ip = external_ip ? external_ip() : Result<std::string>(Fail("no address source"));
    return ip ? *ip : std::string("localhost");
  };
  if (hc.EnableHostNames) {
    // A recorded domain brings its own port and gets no prefix. Recorded but empty means the
    // Hostname setting with ListenPort; not recorded means the machine's address, even when
    // Hostname is set.
    if (recorded_domain && !recorded_domain->empty()) return scheme + *recorded_domain + base;
    if (recorded_domain && !host.empty()) return scheme + host + ":" + port + prefix + base;
    return scheme + external() + ":" + port + prefix + base;
  }
  if (!hc.GatewayHostname.empty()) {
    // The owner slug goes in front whatever DisableOrgSlugPrefix says; in this function that
    // setting governs just the organisation id in the path.
    if (!org.owner_slug.empty()) {
      return scheme + std::string(org.owner_slug) + "." + hc.GatewayHostname + base;
    }
    return scheme + hc.GatewayHostname + base;
  }
  return scheme + external() + ":" + port + prefix + base;
}

std::string GetPortalURL(const OrgAddressFields& org) {
  std::optional<std::string> recorded;
  if (auto domains = web::DomainsMatchOrg()) {
    // An entry with an empty domain is kept as "", which the longer overload treats differently
    // from no entry.
    if (auto it = domains->find(org.id_hex); it != domains->end()) recorded = it->second;
  }
  return GetPortalURL(org, recorded, web::GetPortalBasePath(*config::Global()));
}

}  // namespace orv::dashboard::web
