#include "gatewaylib/listener/tls_options.hpp"

namespace orv::gatewaylib::listener {

Result<std::optional<platform::http::TlsOptions>> FrontTlsOptions(const config::Config& conf) {
  const auto& server = conf.HttpServerOptions;
  if (!server.UseSSL) return std::optional<platform::http::TlsOptions>();
  platform::http::TlsOptions options;
  for (const auto& listed : server.Certificates) {
    auto pair = platform::http::LoadKeyPair(listed.CertFile, listed.KeyFile);
    if (!pair) {
      return Fail("Server error: loadkeys: " + listed.CertFile + ": " + pair.error().message);
    }
    options.certificates.push_back({listed.Name, std::move(*pair)});
  }
  if (options.certificates.empty()) return Fail("Server error: no certificates for use_ssl");
  options.min_version = server.MinVersion;
  options.request_client_certificate = conf.Security.ControlAPIUseMutualTLS;
  return std::optional<platform::http::TlsOptions>(std::move(options));
}

}  // namespace orv::gatewaylib::listener
