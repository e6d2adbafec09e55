#pragma once
// The base address of the GraphQL fields' calls into the server's own REST API:
// scheme, host and port, no path, no trailing "/" ("http://localhost:3000").
#include <string>

#include "config/config.hpp"

namespace orv::dashboard::graphql {

// "https" with http_server_options.use_ssl, else "http"; the host "localhost", or with host
// names enabled host_config.hostname cut to its host part; the port listen_port.
std::string DashboardUrl(const config::Config& conf);

}  // namespace orv::dashboard::graphql
