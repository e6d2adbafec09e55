#pragma once
// The TCP proxy of one "tcp" or "tls" port: its services by the domain a TLS client asks for
// (the empty domain answering names no service is registered for), and the choice of a
// connection's target. The port's relay (platform::http::RelayServer) ends TLS and reads PROXY
// headers before it asks Route, so the domain table's lock is never held across a handshake.
//
//   auto proxy = std::make_shared<Proxy>();
//   proxy->AddDomainHandler("a.test", "tls://10.0.0.1:443");
//   relay->Serve([proxy](const RelayClient& c) { return proxy->Route(c); });
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "lib/errors/error.hpp"
#include "platform/http/server/relay_server.hpp"
#include "platform/http/client/upstream_client.hpp"
#include "platform/http/server/worker_pool.hpp"

namespace orv::gatewaylib::tcp {

inline constexpr std::string_view kNoServices = "No services defined";
inline constexpr std::string_view kNoSniForMany =
    "Running multiple services without TLS and SNI not supported";
inline constexpr std::string_view kManyWithoutServerName =
    "Multiple services on different domains running on the same port, but no SNI (domain) "
    "information from client";
inline constexpr std::string_view kUnknownServerName =
    "Can't detect service based on provided SNI information: ";
inline constexpr std::string_view kUnsupportedProtocol =
    "Unsupported protocol. Should be empty, `tcp` or `tls`";

// What a service's bytes pass through: `from_client` (the request modifier) sees each piece
// read from the client, `from_target` (the response modifier) each piece read from the target;
// what one returns is written on instead, and an error closes the connection ("Closing
// connection").
using Modifier = platform::http::RelayHooks;

// The address ("host:port") a connection dials in place of the one its target names, given
// the network ("tcp") and that address: service discovery and load balancing. `waits`, when
// set, tells whether choosing it now would wait on a lookup (a registry asked); such a choice
// is made on a worker.
struct DialAddress {
  std::function<std::string(const std::string& network, const std::string& address)> choose;
  std::function<bool()> waits;
  explicit operator bool() const { return static_cast<bool>(choose); }
};

// Where one service's connections go: "tcp://host:port", "tls://host:port", or "ip:port"
// (read as tcp); `tls` settings for "tls" targets; its modifier and its dial address, if any.
struct TargetConfig {
  std::string target;
  platform::http::UpstreamTls tls;
  std::shared_ptr<const Modifier> modifier;
  DialAddress dial_address;
};

// A connection's state in its byte-count reports.
enum class ConnState : unsigned { kActive = 0, kOpen = 1, kClosed = 2 };
struct Stat {
  ConnState state = ConnState::kOpen;
  std::int64_t bytes_in = 0;   // read from the client since the last report
  std::int64_t bytes_out = 0;  // read from the target since the last report
};

// What a port's proxy applies to every connection, whatever its service; kept when a reload
// swaps the services.
struct ProxySettings {
  // Each read, and each write, waits at most this long; zero: no limit.
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
  // Set: each connection reports kOpen at once, kActive with the bytes since its last report
  // every stats_sync_interval (1 s when zero), and kClosed with the rest when it ends.
  std::function<void(const Stat&)> sync_stats;
  std::chrono::milliseconds stats_sync_interval{0};
  // The modifier of an API's service, by the API's id; none: bytes go as they come.
  std::function<std::shared_ptr<const Modifier>(const std::string& api_id)> modifier_for;
  // Whether a host ("tcp://host:port") is down by its uptime tests: a balanced API that
  // checks its hosts against them skips those; none: no host is down.
  std::function<bool(const std::string& url)> host_down;
};

// The relay options of a port whose proxy has `settings`: its limits, its reports, and the
// log lines of a connection's end (prefix "tcp-proxy").
platform::http::RelayOptions RelayOptionsOf(const ProxySettings& settings);

// A target read as a URL: its scheme ("tcp" or "tls") and its host and port.
struct ParsedTarget {
  std::string scheme;
  std::string host;
  int port = 0;
};
// Error kinds: kInvalidArgument; the unsupported-protocol text for any other scheme.
Result<ParsedTarget> ParseTarget(std::string_view target);

class Proxy {
 public:
  using Table = std::map<std::string, TargetConfig>;

  void AddDomainHandler(const std::string& domain, TargetConfig target);
  void RemoveDomainHandler(const std::string& domain);
  // Takes the other proxy's services as its own.
  void Swap(const Proxy& other);

  // The service of a connection: by the name a TLS client asked for; a plain client, or a TLS
  // one that asked for none, only when the port has one service.
  Result<TargetConfig> ServiceFor(const platform::http::RelayClient& client) const;
  // The service's target, parsed.
  Result<platform::http::RelayTarget> Route(const platform::http::RelayClient& client) const;
  // The same without waiting on the calling thread: a service whose dial address would wait
  // on a lookup is routed on `workers` (refused, kUnavailable, when their queue is full);
  // `done` is called once, on that worker or at once.
  void RouteLater(const platform::http::RelayClient& client, platform::http::WorkerPool& workers,
                  platform::http::RelayRouteDone done) const;

 private:
  mutable std::shared_mutex mu_;
  Table table_;
};

}  // namespace orv::gatewaylib::tcp
