#pragma once
// The server's one listener: plain TCP, or TLS with a certificate per domain.
#include <memory>
#include <optional>

#include "config/config.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/server.hpp"

namespace orv::dashboard::startup {

// Loads every certificate of http_server_options in order and builds the TLS settings
// (minimum version, named cipher suites, server preference). Fails on the first pair that
// cannot be loaded.
Result<platform::http::TlsOptions> BuildTlsOptions(const config::HttpServerOptionsConfig& options);

// A listener on all interfaces at `port`, with TLS when `tls` is given.
Result<std::unique_ptr<platform::http::Server>> createListener(
    int port, std::optional<platform::http::TlsOptions> tls);

}  // namespace orv::dashboard::startup
