#pragma once
// Opening a node listener through the restart registry: the socket a predecessor handed over
// under the listener's name is served when there is one, else the port is bound; either way
// the listener is registered under its name for the next successor.
#include <memory>
#include <optional>
#include <string>

#include "gatewaylib/listener/restart_registry.hpp"
#include "platform/http/server/relay_server.hpp"
#include "platform/http/server/server.hpp"

namespace orv::gatewaylib::listener {

// The name a listener is registered under: listen_address + ":" + the port asked for.
std::string ListenerName(const std::string& address, int port);

Result<std::unique_ptr<platform::http::Server>> ListenRegistered(
    RestartRegistry& registry, const std::string& address, int port,
    platform::http::ServerOptions options, std::optional<platform::http::TlsOptions> tls);

Result<std::unique_ptr<platform::http::RelayServer>> ListenRegistered(
    RestartRegistry& registry, const std::string& address, int port,
    platform::http::RelayOptions options, std::optional<platform::http::TlsOptions> tls);

}  // namespace orv::gatewaylib::listener
