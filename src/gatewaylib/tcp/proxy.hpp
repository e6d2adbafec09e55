#pragma once
// The TCP proxy of one "tcp" or "tls" port: its services by the domain a TLS client asks for
// (the empty domain answering names no service is registered for), and the choice of a
// connection's target. The port's relay (platform::http::RelayServer) ends TLS and reads PROXY
// headers before it asks Route, so the domain table's lock is never held across a handshake.
//
//   auto proxy = std::make_shared<Proxy>();
//   proxy->AddDomainHandler("a.test", "tls://10.0.0.1:443");
//   relay->Serve([proxy](const RelayClient& c) { return proxy->Route(c); });
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "lib/errors/error.hpp"
#include "platform/http/relay_server.hpp"
#include "platform/http/upstream_client.hpp"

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

// Where one service's connections go: "tcp://host:port", "tls://host:port", or "ip:port"
// (read as tcp); `tls` settings for "tls" targets.
struct TargetConfig {
  std::string target;
  platform::http::UpstreamTls tls;
};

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

 private:
  mutable std::shared_mutex mu_;
  Table table_;
};

}  // namespace orv::gatewaylib::tcp
