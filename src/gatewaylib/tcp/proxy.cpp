/*
 * Chooses the upstream for a relayed TCP or TLS connection and sets how the relay reports on it. A
 * table guarded by a shared mutex maps domains to targets. Route and RouteLater copy the matching
 * entry out, then resolve it to a host and port with no lock held; RouteLater can do that on a
 * worker. RelayOptionsOf stands apart and turns settings into time limits and callbacks.
 */
#include "gatewaylib/tcp/proxy.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "lib/log/logger.hpp"
#include "lib/netaddr/host_port.hpp"

namespace orv::gatewaylib::tcp {
namespace {

bool IsScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

log::Entry ProxyLog() { return log::Get().WithField("prefix", "tcp-proxy"); }

}  // namespace

Result<ParsedTarget> ParseTarget(std::string_view target) {
  ParsedTarget parsed;
  std::string_view authority;
  const std::size_t colon = target.find(':');
  if (colon != std::string_view::npos && IsScheme(target.substr(0, colon))) {
    // A URL: "host:port" with a host of letters reads as the scheme "host".
    parsed.scheme = Lower(target.substr(0, colon));
    std::string_view rest = target.substr(colon + 1);
    // Without "//" the authority stays empty, so "tcp:host" is refused further down for want of a
    // host.
    if (rest.starts_with("//")) {
      authority = rest.substr(2);
      authority = authority.substr(0, authority.find_first_of("/?#"));
    }
  } else {
    // Not a URL (an address and port): read as "tcp://" + target.
    parsed.scheme = "tcp";
    authority = target;
  }
  if (parsed.scheme != "tcp" && parsed.scheme != "tls") {
    return Fail(std::string(kUnsupportedProtocol), ErrorKind::kInvalidArgument);
  }
  auto host_port = netaddr::SplitHostPort(authority);
  if (!host_port) {
    return Fail("parse target " + std::string(target) + ": " + host_port.error().message,
                ErrorKind::kInvalidArgument);
  }
  parsed.host = host_port->host;
  const std::string& port = host_port->port;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), parsed.port);
  // The end check demands that the whole port be a number, so "80x" and "http" are refused, as are
  // 0 and 70000.
  if (ec != std::errc() || end != port.data() + port.size() || parsed.host.empty() ||
      parsed.port <= 0 || parsed.port > 65535) {
    return Fail("parse target " + std::string(target) + ": no host and port",
                ErrorKind::kInvalidArgument);
  }
  return parsed;
}

namespace {

// The target a connection of `service` dials: its own, or the one its dial address chooses.
Result<platform::http::RelayTarget> RelayTargetOf(const TargetConfig& service) {
  auto parsed = ParseTarget(service.target);
  if (!parsed) return std::unexpected(parsed.error());
  platform::http::RelayTarget target{parsed->host, parsed->port, std::nullopt, service.modifier};
  if (service.dial_address) {
    // An IPv6 host gets its brackets back, since its own colons would hide where the port starts:
    // "::1" and 443 give "[::1]:443".
    const bool v6 = parsed->host.find(':') != std::string::npos;
    const std::string given = (v6 ? "[" + parsed->host + "]" : parsed->host) + ":" +
                              std::to_string(parsed->port);
    // The choice may change both host and port, so the answer is split again. Failures from here
    // on are reported as unavailable, not as an invalid argument, because the configured target
    // itself was readable.
    const std::string chosen = service.dial_address.choose("tcp", given);
    auto host_port = netaddr::SplitHostPort(chosen);
    if (!host_port) {
      return Fail("dial tcp " + chosen + ": " + host_port.error().message, ErrorKind::kUnavailable);
    }
    int port = 0;
    const auto& digits = host_port->port;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc() ||
        port <= 0 || port > 65535) {
      return Fail("dial tcp " + chosen + ": unknown port", ErrorKind::kUnavailable);
    }
    target.host = host_port->host;
    target.port = port;
  }
  // The scheme decides: for a "tcp" target the service's TLS settings are not passed on.
  if (parsed->scheme == "tls") target.tls = service.tls;
  return target;
}

}  // namespace

// Replaces the entry if the domain already has one. The domain "" serves as the fallback for TLS
// names that have no entry.
void Proxy::AddDomainHandler(const std::string& domain, TargetConfig target) {
  std::unique_lock lock(mu_);
  table_[domain] = std::move(target);
}

void Proxy::RemoveDomainHandler(const std::string& domain) {
  std::unique_lock lock(mu_);
  table_.erase(domain);
}

// Takes over a copy of the other table. The two locks are never held together, so two proxies
// swapping from each other cannot deadlock. The old table ends up in the local, which is destroyed
// after the lock is released.
void Proxy::Swap(const Proxy& other) {
  Table taken;
  {
    std::shared_lock lock(other.mu_);
    taken = other.table_;
  }
  std::unique_lock lock(mu_);
  table_.swap(taken);
}

// Returns a copy, so the caller can use the entry after the lock is gone, even if the domain is
// removed meanwhile.
Result<TargetConfig> Proxy::ServiceFor(const platform::http::RelayClient& client) const {
  std::shared_lock lock(mu_);
  if (table_.empty()) return Fail(std::string(kNoServices), ErrorKind::kNotFound);
  if (client.tls && !client.server_name.empty()) {
    // The exact name comes first, then the "" entry. A lone entry under another domain is not used
    // here, unlike for a client that sends no name.
    auto found = table_.find(client.server_name);
    if (found == table_.end()) found = table_.find("");
    if (found == table_.end()) {
      return Fail(std::string(kUnknownServerName) + client.server_name, ErrorKind::kNotFound);
    }
    return found->second;
  }
  // With no name to go by, a single entry is the answer whatever its domain; with several, the
  // error depends on whether the client used TLS.
  if (table_.size() == 1) return table_.begin()->second;
  return Fail(std::string(client.tls ? kManyWithoutServerName : kNoSniForMany),
              ErrorKind::kInvalidArgument);
}

Result<platform::http::RelayTarget> Proxy::Route(const platform::http::RelayClient& client) const {
  auto service = ServiceFor(client);
  if (!service) return std::unexpected(service.error());
  return RelayTargetOf(*service);
}

// Gives the same answer as Route, but through done, and moves the resolving to a worker when the
// dial address says that choosing may wait. Done can therefore run on this thread before the call
// returns, or later on a worker.
void Proxy::RouteLater(const platform::http::RelayClient& client,
                       platform::http::WorkerPool& workers,
                       platform::http::RelayRouteDone done) const {
  auto service = ServiceFor(client);
  if (!service) return done(std::unexpected(service.error()));
  // The first test is for an unset function, which must not be called.
  if (!service->dial_address.waits || !service->dial_address.waits()) {
    return done(RelayTargetOf(*service));
  }
  // The service is moved into the task, but done is copied, because it is needed below if the pool
  // refuses the task.
  const bool queued = workers.TrySubmit([service = std::move(*service), done] {
    done(RelayTargetOf(service));
  });
  // A refused task must still be answered, or the connection would be left waiting for a route.
  if (!queued) {
    done(Fail("service discovery: no worker free for the lookup", ErrorKind::kUnavailable));
  }
}

platform::http::RelayOptions RelayOptionsOf(const ProxySettings& settings) {
  using platform::http::RelayEnd;
  platform::http::RelayOptions options;
  options.read_timeout = settings.read_timeout;
  options.write_timeout = settings.write_timeout;
  if (settings.sync_stats) {
    // Holds its own copy of the function, so the options do not depend on the settings staying
    // alive. The cast below needs ConnState to number its states as the relay does.
    options.on_stat = [sync = settings.sync_stats](const platform::http::RelayClient&,
                                                   const platform::http::RelayStat& stat) {
      sync({static_cast<ConnState>(stat.state), stat.bytes_in, stat.bytes_out});
    };
    // The interval matters only with a stats callback; zero or less keeps the relay's default.
    if (settings.stats_sync_interval.count() > 0) {
      options.stat_interval = settings.stats_sync_interval;
    }
  }
  // An ordinary end of stream is logged at debug level and failures higher; a stopped relay logs
  // nothing.
  options.on_end = [](const platform::http::RelayClient& client, const RelayEnd& end) {
    auto log = ProxyLog();
    switch (end.cause) {
      case RelayEnd::Cause::kEndOfStream:
        if (end.from_client) {
          log.WithField("conn", client.remote_addr + "->" + client.local_addr)
              .Debug("End of client stream");
        } else {
          log.Debug("End of upstream stream");
        }
        break;
      case RelayEnd::Cause::kReadFailed:
        log.WithError(end.why).Error(end.from_client ? "Failed to read from client connection"
                                                     : "Failed to read from upstream connection");
        break;
      case RelayEnd::Cause::kWriteFailed:
        // Here from_client tells which way the data was going: bytes from the client fail on the
        // write to the upstream, so the named side is the opposite of the read case.
        log.WithError(end.why).Info(end.from_client ? "Failed to write to upstream socket"
                                                    : "Failed to write to client connection");
        break;
      case RelayEnd::Cause::kHookFailed:
        log.WithError(end.why).Warning("Closing connection");
        break;
      case RelayEnd::Cause::kStopped:
        break;
    }
  };
  return options;
}

}  // namespace orv::gatewaylib::tcp
