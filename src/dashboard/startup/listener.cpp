/*
 * Prepares and opens the server's listener. BuildTlsOptions and InlineAnswers turn the
 * configuration into TLS settings and a test for requests that need no handler thread;
 * CreateListener takes both, adds the body limit and the thread counts, and starts listening.
 */
#include "dashboard/startup/listener.hpp"

#include <algorithm>

#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/assets/assets.hpp"
#include "dashboard/web/health.hpp"
#include "platform/http/tls/cipher_names.hpp"
#include "platform/http/message/url.hpp"
#include "platform/process/cpus.hpp"

namespace orv::dashboard::startup {

Result<platform::http::TlsOptions> BuildTlsOptions(const config::HttpServerOptionsConfig& options) {
  platform::http::TlsOptions tls;
  for (const auto& cert : options.Certificates) {
    auto pair = platform::http::LoadKeyPair(cert.CertFile, cert.KeyFile);
    if (!pair) return std::unexpected(pair.error());
    // The configured order is kept, and each key pair is stored with the name it was configured
    // under.
    tls.certificates.push_back({cert.Name, std::move(*pair)});
  }
  tls.min_version = options.MinVersion;
  tls.cipher_suites = platform::http::CipherAliasesToCodes(options.CipherSuites);
  tls.prefer_server_ciphers = options.PreferServerCipherSuites;
  return tls;
}

std::function<bool(const platform::http::Request&)> InlineAnswers(const config::Config& conf,
                                                                  bool dev) {
  // The health path is worked out once here and copied, so the returned function does not depend
  // on conf staying alive.
  return [health = web::HealthCheckPath(conf), dev](const platform::http::Request& request) {
    if (request.method != "GET" && request.method != "HEAD") return false;
    if (request.path == health) return true;
    if (dev) return false;  // the web client comes from disk then
    // The same name the static step looks up; a directory is not served as a file.
    auto info = assets::AssetInfo("webclient/dist" + platform::http::CleanPath(request.path));
    return info && !info->IsDir();
  };
}

ListenerThreads ListenerThreadsFor(std::size_t cores) {
  // A count of zero is treated as one core, so there is always an I/O thread.
  const std::size_t n = std::max<std::size_t>(1, cores);
  // One core gives 10 workers, raised to 16; four cores give 40; eight give 80, cut to 64.
  return {.io = n,
          .workers = std::clamp<std::size_t>(10 * n, 16, 64)};
}

Result<std::unique_ptr<platform::http::Server>> CreateListener(
    int port, std::optional<platform::http::TlsOptions> tls,
    std::function<bool(const platform::http::Request&)> inline_answers) {
  platform::http::ServerOptions options;
  options.serve_inline = std::move(inline_answers);
  options.prepare = access::SessionReadsAhead();
  options.max_body_bytes = kMaxRequestBodyBytes;
  const auto threads = ListenerThreadsFor(platform::process::UsableCpus());
  options.io_threads = threads.io;
  options.worker_threads = threads.workers;
  // The empty host means all interfaces; without a value in tls the listener speaks plain TCP.
  return platform::http::Server::Listen("", port, std::move(options), std::move(tls));
}

}  // namespace orv::dashboard::startup
