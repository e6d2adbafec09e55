/*
 * Keeps the set of open ports in step with the world in force. Sync works out the wanted ports,
 * then under `mu_` shuts listeners that no longer fit and opens new ones through Open or OpenTcp;
 * both get their TLS settings from TlsFor and start a serving thread. Kept listeners follow a
 * reload in two ways: HTTP handlers look up the world per request, while a TCP proxy gets its new
 * routes by Swap. `mu_` guards `listeners_` and `stopped_`, and a Sync after Stop does nothing.
 */
#include "gatewaylib/listener/port_table.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/listener/front.hpp"
#include "gatewaylib/listener/registered_listen.hpp"
#include "gatewaylib/listener/tcp_discovery.hpp"
#include "gatewaylib/listener/tls_options.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::listener {
namespace {

log::Entry PortsLog() { return log::Get().WithField("prefix", "main"); }
log::Entry TcpLog() { return log::Get().WithField("prefix", "tcp-proxy"); }

// Callers return straight after this, before they touch `listeners_`, so the port counts as not
// open.
void ListenerFailed(const std::string& error) {
  PortsLog().WithError(error).Error("Can't start listener");
}

// How long a TCP client has for its PROXY header and TLS handshake.
constexpr std::chrono::seconds kTcpHandshakeLimit{10};

// Makes a new proxy from the port's routes at each Sync. It either becomes the proxy of a newly
// opened listener or is swapped into the one already running.
std::shared_ptr<tcp::Proxy> ProxyOf(const loader::World::TcpPort& port,
                                    const tcp::ProxySettings& settings,
                                    const std::shared_ptr<const config::Config>& conf) {
  auto proxy = std::make_shared<tcp::Proxy>();
  for (const auto& route : port.routes) {
    platform::http::UpstreamTls tls;
    tls.verify_peer = route.verify_peer;
    tls.min_version = route.min_version;
    // An empty `modifier_for` means no modifier; calling an empty std::function would throw.
    auto modifier = settings.modifier_for ? settings.modifier_for(route.api_id) : nullptr;
    proxy->AddDomainHandler(route.domain, {route.target, std::move(tls), std::move(modifier),
                                           DiscoveredDialAddress(route.definition, conf,
                                                                 settings.host_down)});
  }
  return proxy;
}

}  // namespace

// Opens nothing itself: ports appear with the first Sync. Whatever `serve_inline` the caller's
// options held is replaced.
PortTable::PortTable(config::Config conf, loader::Reloader& reloader,
                     platform::http::ServerOptions options, std::set<int> not_here,
                     HelloSettings& hello, RestartRegistry& registry, tcp::ProxySettings tcp)
    : conf_(std::move(conf)),
      reloader_(reloader),
      options_(std::move(options)),
      tcp_(std::move(tcp)),
      not_here_(std::move(not_here)),
      hello_(hello),
      registry_(registry) {
  // Every request begins on its I/O thread; a chain moves it to a worker when a step would wait.
  options_.serve_inline = [](const platform::http::Request&) { return true; };
}

// Serving threads use `reloader_` and `lookups_`, so they must be joined before the members go.
// Destroying a thread still joinable would also end the process.
PortTable::~PortTable() { Stop(); }

void PortTable::Sync() {
  std::map<int, loader::World::PortService> wanted;
  std::map<int, std::shared_ptr<tcp::Proxy>> proxies;
  {
    // Held for this block alone, so that shutting listeners below, which waits for their requests,
    // does not hold on to this world.
    auto world = reloader_.Current();
    for (const auto& [port, router] : world->port_routers) {
      if (not_here_.contains(port)) continue;
      auto service = world->port_services.find(port);
      // A port with a router but no service entry is served as plain "http".
      wanted[port] = service == world->port_services.end() ? loader::World::PortService{"http"}
                                                            : service->second;
    }
    for (const auto& [port, services] : world->tcp_ports) {
      if (not_here_.contains(port)) continue;
      // Runs after the HTTP ports, so a port named in both maps is opened as TCP.
      wanted[port] = {services.protocol, services.proxy_protocol};
      proxies[port] = ProxyOf(services, tcp_, config::Global());
    }
  }
  std::lock_guard lock(mu_);
  // Covers a Sync that waited for the lock while Stop ran.
  if (stopped_) return;
  // Shutting comes before opening because a port may change protocol: 8443 going from "http" to
  // "https" is shut and erased here, which frees the socket, and the second loop finds it absent
  // and opens it anew.
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    auto want = wanted.find(it->first);
    if (want != wanted.end() && want->second.protocol == it->second.service.protocol &&
        want->second.proxy_protocol == it->second.service.proxy_protocol) {
      // Kept: a TCP port's connections from now on go to the new services.
      if (it->second.proxy) it->second.proxy->Swap(*proxies[it->first]);
      ++it;
      continue;
    }
    PortsLog().Info("Found unused listener at port " + std::to_string(it->first) +
                    ", shutting down");
    Shut(it->second);
    // The registry holds a bare descriptor number. Left in place, the entry would have Env offer a
    // successor a number that no longer stands for this socket.
    registry_.Delete(ListenerName(conf_.ListenAddress, it->first));
    it = listeners_.erase(it);
  }
  for (const auto& [port, service] : wanted) {
    if (listeners_.contains(port)) continue;
    if (auto proxy = proxies.find(port); proxy != proxies.end()) {
      OpenTcp(port, service, proxy->second);
    } else {
      Open(port, service);
    }
  }
}

// Has three outcomes: an error when the white-list refuses the port or the TLS options cannot be
// made, an empty optional for a plain port, and filled options for "https" and "tls". The
// white-list is asked first, so a refused port gets no further.
Result<std::optional<platform::http::TlsOptions>> PortTable::TlsFor(
    int port, const loader::World::PortService& service) {
  if (auto allowed = CheckPortWhiteList(conf_, port, service.protocol); !allowed) {
    return std::unexpected(allowed.error());
  }
  if (service.protocol != "https" && service.protocol != "tls") {
    PortsLog()
        .WithField("port", conf_.ListenAddress + ":" + std::to_string(port))
        .Info("--> Standard listener (" + service.protocol + ")");
    return std::optional<platform::http::TlsOptions>();
  }
  PortsLog().Info("--> Using TLS (" + service.protocol + ")");
  auto options = ListenerTlsOptions(conf_, hello_, port, ListenerRole::kApis);
  if (!options) return std::unexpected(options.error());
  // HTTP/2 is served by HTTP listeners; a "tls" port relays bytes to an upstream that may not
  // speak it, so its clients are not offered it.
  options->offer_http2 = service.protocol == "https" && conf_.HttpServerOptions.EnableHttp2;
  return std::optional<platform::http::TlsOptions>(std::move(*options));
}

// Called with `mu_` held. The entry in `listeners_` is made once the relay listens, so a failure
// on the way leaves no half-filled listener behind.
void PortTable::OpenTcp(int port, const loader::World::PortService& service,
                        std::shared_ptr<tcp::Proxy> proxy) {
  const std::string name = conf_.ListenAddress + ":" + std::to_string(port);
  auto tls = TlsFor(port, service);
  if (!tls) return ListenerFailed(tls.error().message);
  platform::http::RelayOptions options = tcp::RelayOptionsOf(tcp_);
  // The thread count comes from the HTTP options; the other settings come from `tcp_` and the
  // port's service.
  options.io_threads = options_.io_threads;
  options.proxy_protocol = service.proxy_protocol;
  options.handshake_timeout = kTcpHandshakeLimit;
  options.on_refused = [](const platform::http::RelayClient&, const Error& why) {
    TcpLog().WithError(why.message).Warning("Can't handle connection");
  };
  auto relay =
      ListenRegistered(registry_, conf_.ListenAddress, port, std::move(options), std::move(*tls));
  if (!relay) return ListenerFailed(relay.error().message);
  PortsLog().Warning("Starting TCP server on: " + name);
  Listener& listener = listeners_[port];
  listener.service = service;
  listener.relay = std::move(*relay);
  listener.proxy = std::move(proxy);
  // The thread uses the relay through a raw pointer, which holds because Shut joins it before the
  // entry is erased. The proxy is shared with the entry, so a Swap made by Sync reaches the
  // connections routed from then on.
  listener.serving = std::thread([relay = listener.relay.get(), proxy = listener.proxy,
                                  &lookups = lookups_] {
    auto served = relay->Serve([proxy, &lookups](const platform::http::RelayClient& client,
                                                 platform::http::RelayRouteDone done) {
      proxy->RouteLater(client, lookups, std::move(done));
    });
    if (!served) TcpLog().WithError(served.error().message).Warning("Can't accept connection");
  });
}

void PortTable::Open(int port, const loader::World::PortService& service) {
  const std::string name = conf_.ListenAddress + ":" + std::to_string(port);
  auto tls = TlsFor(port, service);
  if (!tls) return ListenerFailed(tls.error().message);
  // A copy, since the PROXY protocol setting differs from port to port while `options_` serves
  // them all.
  platform::http::ServerOptions options = options_;
  options.proxy_protocol = service.proxy_protocol;
  auto server = ListenRegistered(registry_, conf_.ListenAddress, port, options, std::move(*tls));
  if (!server) return ListenerFailed(server.error().message);
  PortsLog().Warning("Starting HTTP server on: " + name);
  Listener& listener = listeners_[port];
  listener.service = service;
  listener.server = std::move(*server);
  listener.serving = std::thread([server = listener.server.get(), &reloader = reloader_, port] {
    auto served = server->Serve([&reloader, port](platform::http::Request& request,
                                                  platform::http::Response& response) {
      // Looked up per request and not captured, so a request after a reload is routed by the new
      // world without reopening the port.
      const loader::World& world = reloader.Borrow();
      const mux::Router* router = world.PortRouter(port);
      // Between a reload that drops the port and the Sync that shuts it, requests can still arrive
      // here.
      if (!router) return Handle404(request, response);
      ServeFromRouter(world, *router, request, response, true);
    });
    if (!served) PortsLog().WithError(served.error().message).Error("Can't start listener");
  });
}

// The order matters: Stop makes Serve return, and only then can the join end. A listener has
// either a server or a relay, hence the null checks.
void PortTable::Shut(Listener& listener) {
  if (listener.server) listener.server->Stop();
  if (listener.relay) listener.relay->Stop();
  if (listener.serving.joinable()) listener.serving.join();
}

std::set<int> PortTable::OpenPorts() const {
  std::lock_guard lock(mu_);
  std::set<int> open;
  for (const auto& [port, listener] : listeners_) open.insert(port);
  return open;
}

// Entries and threads stay as they are, so OpenPorts still lists the ports and Stop must still be
// called to end them.
void PortTable::StopAccepting() {
  std::lock_guard lock(mu_);
  for (auto& [port, listener] : listeners_) {
    if (listener.server) listener.server->StopAccepting();
    if (listener.relay) listener.relay->StopAccepting();
  }
}

// May be called again, as the destructor does after an explicit Stop: the second call finds no
// listeners. The joins happen under `mu_`, so a request handler must not call back into this
// table, or both would wait for each other.
void PortTable::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (auto& [port, listener] : listeners_) Shut(listener);
  listeners_.clear();
}

}  // namespace orv::gatewaylib::listener
