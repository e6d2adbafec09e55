#pragma once
// The TLS settings of the node's listeners: the minimum version, the cipher suites named in
// http_server_options.ssl_ciphers, and settings chosen per client hello (HelloSettings).
#include <optional>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/listener/hello_settings.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/tls/tls.hpp"

namespace orv::gatewaylib::listener {

// The settings of a TLS listener on `port`. Error: "ssl_ciphers: unknown cipher suite <name>"
// for a name the cipher table does not hold (a misspelt suite would otherwise leave the
// listener on suites nobody chose).
Result<platform::http::TlsOptions> ListenerTlsOptions(const config::Config& conf,
                                                      HelloSettings& hello, int port,
                                                      ListenerRole role);

// The same for the main and control ports, serving HTTP/2 with http_server_options.enable_http2:
// nullopt without use_ssl.
Result<std::optional<platform::http::TlsOptions>> FrontTlsOptions(const config::Config& conf,
                                                                  HelloSettings& hello, int port,
                                                                  ListenerRole role);

}  // namespace orv::gatewaylib::listener
