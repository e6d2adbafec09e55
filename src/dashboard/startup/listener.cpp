#include "dashboard/startup/listener.hpp"

#include "tls/cipher_names.hpp"

namespace orv::dashboard::startup {

Result<platform::http::TlsOptions> BuildTlsOptions(const config::HttpServerOptionsConfig& options) {
  platform::http::TlsOptions tls;
  for (const auto& cert : options.Certificates) {
    auto pair = platform::http::LoadKeyPair(cert.CertFile, cert.KeyFile);
    if (!pair) return std::unexpected(pair.error());
    tls.certificates.push_back({cert.Name, std::move(*pair)});
  }
  tls.min_version = options.MinVersion;
  tls.cipher_suites = tls::CipherAliasesToCodes(options.CipherSuites);
  tls.prefer_server_ciphers = options.PreferServerCipherSuites;
  return tls;
}

Result<std::unique_ptr<platform::http::Server>> createListener(
    int port, std::optional<platform::http::TlsOptions> tls) {
  return platform::http::Server::Listen("", port, platform::http::ServerOptions{}, std::move(tls));
}

}  // namespace orv::dashboard::startup
