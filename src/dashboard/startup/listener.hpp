#pragma once
// The server's one listener: plain TCP, or TLS with a certificate per domain.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "config/config.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/server/server.hpp"

namespace orv::dashboard::startup {

// Loads every certificate of http_server_options in order and builds the TLS settings
// (minimum version, named cipher suites, server preference). Fails on the first pair that
// cannot be loaded.
Result<platform::http::TlsOptions> BuildTlsOptions(const config::HttpServerOptionsConfig& options);

// Which requests never block, so that the listener answers them on its I/O threads: GET and
// HEAD of the health check and, outside developer mode, of the embedded web client's files.
// Everything else goes to the handler pool.
std::function<bool(const platform::http::Request&)> InlineAnswers(const config::Config& conf,
                                                                  bool dev);

// The largest request body the server reads (management, admin and page requests carry JSON
// or forms far below it); a longer one is answered 413 before it is read.
inline constexpr std::uint64_t kMaxRequestBodyBytes = 16ull << 20;

// The listener's threads for `cores` usable CPUs: one I/O thread per CPU, as the gateway node
// runs its front (a request that never blocks is served whole on its connection's thread, and
// an idle loop costs only its stack); handler workers (started as requests need them) up to ten
// per core, 16 to 64. Handlers block on Redis, whose client pools ten connections per core,
// and on the store: more workers than connections would only wait for one.
struct ListenerThreads {
  std::size_t io = 0;
  std::size_t workers = 0;
};
ListenerThreads ListenerThreadsFor(std::size_t cores);

// A listener on all interfaces at `port`, with TLS when `tls` is given, its threads sized by
// ListenerThreadsFor the CPUs the process may run on.
Result<std::unique_ptr<platform::http::Server>> CreateListener(
    int port, std::optional<platform::http::TlsOptions> tls,
    std::function<bool(const platform::http::Request&)> inline_answers = {});

}  // namespace orv::dashboard::startup
