/*
 * Puts the server's own scheme, host and port together from the given configuration alone.
 */
#include "dashboard/graphql/base_url.hpp"

#include <fmt/format.h>

#include "lib/netaddr/host_port.hpp"

namespace orv::dashboard::graphql {

std::string DashboardUrl(const config::Config& conf) {
  std::string scheme = conf.HttpServerOptions.UseSSL ? "https" : "http";
  std::string host = "localhost";
  if (conf.HostConfig.EnableHostNames) {
    host = conf.HostConfig.Hostname;
    // "dash.example:8080" with ListenPort 3000 gives "dash.example:3000"; a name that does not
    // split is used whole.
    if (auto split = netaddr::SplitHostPort(host)) host = split->host;
  }
  return fmt::format("{}://{}:{}", scheme, host, conf.ListenPort);
}

}  // namespace orv::dashboard::graphql
