#include "gatewaylib/listener/port_table.hpp"

#include "gatewaylib/listener/front.hpp"
#include "gatewaylib/listener/tls_options.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::listener {
namespace {

log::Entry PortsLog() { return log::Get().WithField("prefix", "main"); }

}  // namespace

PortTable::PortTable(config::Config conf, loader::Reloader& reloader,
                     platform::http::ServerOptions options, std::set<int> not_here,
                     HelloSettings& hello)
    : conf_(std::move(conf)),
      reloader_(reloader),
      options_(std::move(options)),
      not_here_(std::move(not_here)),
      hello_(hello) {
  // Every request begins on its I/O thread; a chain moves it to a worker when a step would wait.
  options_.serve_inline = [](const platform::http::Request&) { return true; };
}

PortTable::~PortTable() { Stop(); }

void PortTable::Sync() {
  std::map<int, loader::World::PortService> wanted;
  {
    auto world = reloader_.Current();
    for (const auto& [port, router] : world->port_routers) {
      if (not_here_.contains(port)) continue;
      auto service = world->port_services.find(port);
      wanted[port] = service == world->port_services.end() ? loader::World::PortService{"http"}
                                                            : service->second;
    }
  }
  std::lock_guard lock(mu_);
  if (stopped_) return;
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    auto want = wanted.find(it->first);
    if (want != wanted.end() && want->second.protocol == it->second.service.protocol &&
        want->second.proxy_protocol == it->second.service.proxy_protocol) {
      ++it;
      continue;
    }
    PortsLog().Info("Found unused listener at port " + std::to_string(it->first) +
                    ", shutting down");
    Shut(it->second);
    it = listeners_.erase(it);
  }
  for (const auto& [port, service] : wanted) {
    if (!listeners_.contains(port)) Open(port, service);
  }
}

void PortTable::Open(int port, const loader::World::PortService& service) {
  const std::string name = conf_.ListenAddress + ":" + std::to_string(port);
  auto failed = [](const std::string& error) {
    PortsLog().WithError(error).Error("Can't start listener");
  };
  if (auto allowed = CheckPortWhiteList(conf_, port, service.protocol); !allowed) {
    return failed(allowed.error().message);
  }
  std::optional<platform::http::TlsOptions> tls;
  if (service.protocol == "https") {
    PortsLog().Info("--> Using TLS (https)");
    auto options = ListenerTlsOptions(conf_, hello_, port, ListenerRole::kApis);
    if (!options) return failed(options.error().message);
    tls = std::move(*options);
  } else {
    PortsLog().WithField("port", name).Info("--> Standard listener (" + service.protocol + ")");
  }
  platform::http::ServerOptions options = options_;
  options.proxy_protocol = service.proxy_protocol;
  auto server = platform::http::Server::Listen(conf_.ListenAddress, port, options, std::move(tls));
  if (!server) return failed(server.error().message);
  PortsLog().Warning("Starting HTTP server on: " + name);
  Listener& listener = listeners_[port];
  listener.service = service;
  listener.server = std::move(*server);
  listener.serving = std::thread([server = listener.server.get(), &reloader = reloader_, port] {
    auto served = server->Serve([&reloader, port](platform::http::Request& request,
                                                  platform::http::Response& response) {
      const loader::World& world = reloader.Borrow();
      const mux::Router* router = world.PortRouter(port);
      if (!router) return Handle404(request, response);
      ServeFromRouter(world, *router, request, response, true);
    });
    if (!served) PortsLog().WithError(served.error().message).Error("Can't start listener");
  });
}

void PortTable::Shut(Listener& listener) {
  listener.server->Stop();
  if (listener.serving.joinable()) listener.serving.join();
}

std::set<int> PortTable::OpenPorts() const {
  std::lock_guard lock(mu_);
  std::set<int> open;
  for (const auto& [port, listener] : listeners_) open.insert(port);
  return open;
}

void PortTable::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (auto& [port, listener] : listeners_) Shut(listener);
  listeners_.clear();
}

}  // namespace orv::gatewaylib::listener
