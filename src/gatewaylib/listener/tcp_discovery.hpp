#pragma once
// Where a "tcp" or "tls" API's connections are dialled when its definition asks for service
// discovery or load balancing: a host of the registry's list (kept for the discovery's cache
// lifetime) or the next of its targets, taken only when its scheme is the network dialled
// ("tcp"); otherwise, and on any failure (logged), the address the target names. With
// `proxy.check_host_against_uptime_tests`, a balanced API skips the hosts `host_down` names;
// when every host is down the address the target names is dialled.
#include <memory>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/proxy/director.hpp"
#include "gatewaylib/tcp/proxy.hpp"

namespace orv::gatewaylib::listener {

// None when the API uses neither. Its choice waits on the registry (`waits` says when) only
// when the API asks for service discovery.
tcp::DialAddress DiscoveredDialAddress(std::shared_ptr<const apidef::APIDefinition> definition,
                                       std::shared_ptr<const config::Config> conf,
                                       proxy::Director::HostDownCheck host_down = {});

}  // namespace orv::gatewaylib::listener
