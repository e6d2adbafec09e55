#pragma once
// The TLS settings of the node's listeners: with http_server_options.use_ssl, the key pairs of
// http_server_options.certificates (the first answers unknown names) and the minimum version;
// with mutual TLS on for the control API, clients are asked for a certificate (not required:
// the control API's guard judges it, other routes ignore it).
#include <optional>

#include "gatewaylib/config/config.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/tls.hpp"

namespace orv::gatewaylib::listener {

// Nullopt without use_ssl; an error when a listed pair cannot be loaded or none is listed.
Result<std::optional<platform::http::TlsOptions>> FrontTlsOptions(const config::Config& conf);

}  // namespace orv::gatewaylib::listener
