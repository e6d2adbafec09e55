/*
 * Turns the node's server options into the settings of one TLS listener; the front variant builds
 * on the general one, so both refuse the same cipher names.
 */
#include "gatewaylib/listener/tls_options.hpp"

#include "platform/http/tls/cipher_names.hpp"

namespace orv::gatewaylib::listener {

Result<platform::http::TlsOptions> ListenerTlsOptions(const config::Config& conf,
                                                      HelloSettings& hello, int port,
                                                      ListenerRole role) {
  const auto& server = conf.HttpServerOptions;
  platform::http::TlsOptions options;
  // Checked before the conversion below, so that the error can name the first unknown suite; an
  // empty list passes.
  for (const auto& name : server.Ciphers) {
    if (!platform::http::CipherCode(name)) {
      return Fail("ssl_ciphers: unknown cipher suite " + name, ErrorKind::kInvalidArgument);
    }
  }
  options.cipher_suites = platform::http::CipherAliasesToCodes(server.Ciphers);
  options.min_version = server.MinVersion;
  options.per_hello = hello.ChooserFor(port, role);
  return options;
}

Result<std::optional<platform::http::TlsOptions>> FrontTlsOptions(const config::Config& conf,
                                                                  HelloSettings& hello, int port,
                                                                  ListenerRole role) {
  // An empty optional is a success, not an error: without SSL the cipher names are not checked at
  // all.
  if (!conf.HttpServerOptions.UseSSL) return std::optional<platform::http::TlsOptions>();
  auto options = ListenerTlsOptions(conf, hello, port, role);
  if (!options) return std::unexpected(options.error());
  // Set only here; a listener made through ListenerTlsOptions directly keeps the default.
  options->offer_http2 = conf.HttpServerOptions.EnableHttp2;
  return std::optional<platform::http::TlsOptions>(std::move(*options));
}

}  // namespace orv::gatewaylib::listener
