#pragma once
// The public addresses of an API, of an organisation's developer portal and of the dashboard,
// derived from the host settings of the current configuration at each call.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::web {

// What the address helpers read of an API definition.
struct ApiAddressFields {
  std::string_view listen_path;  // proxy.listen_path
  std::string_view slug;
  std::string_view domain;  // custom domain, empty when none
};

// What they read of an organisation.
struct OrgAddressFields {
  std::string_view id_hex;
  std::string_view owner_slug;
  bool cname_enabled = false;
  std::string_view cname;
};

struct ApiURL {
  std::string host;
  std::string base_path;
  std::string url;
};

// The path an API is shown under.
std::string GetAPIListenPath(const ApiAddressFields& api);

// The host of the gateways' control API without scheme.
std::string CleanOrvHost();

ApiURL GetAPIURL(const ApiAddressFields& api, const OrgAddressFields& org);

// The dashboard's base URL (links in e-mails).
std::string GetDashboardURL();

// The machine's first IPv4 address on an interface that is up and not loopback.
Result<std::string> GetExternalIP();

using ExternalIPSource = std::function<Result<std::string>()>;

// The organisation's portal URL. `recorded_domain` is what the route table recorded as the
// organisation's portal domain (nullopt when it recorded none); `portal_base_path` the portal
// root path of the route table.
std::string GetPortalURL(const OrgAddressFields& org,
                         const std::optional<std::string>& recorded_domain,
                         std::string_view portal_base_path,
                         const ExternalIPSource& external_ip = GetExternalIP);

// The same with the domain and root path of the latest route build.
std::string GetPortalURL(const OrgAddressFields& org);

}  // namespace orv::dashboard::web
