#pragma once
// The node's listeners for APIs that asked for a port other than its main one: one HTTP server
// per port (the same server as the main port's, with its options), plain or TLS ("https", with
// settings chosen per client hello) as the world says, reading a PROXY protocol header ahead of
// each connection where the port's first API asked for it, each serving that port's router of
// the world in force, 404 "Not Found" for paths no API there serves; and one TCP proxy per
// "tcp" or "tls" port (tcp::Proxy over a relay that ends TLS, by the name the client asks
// for), whose services follow every reload.
//
// Sync follows the world in force: ports still asked for the same way keep their listener
// (their requests read the new world's router at once), ports no longer asked for, or asked
// for over another protocol, are shut (their running requests finish first), and new ports are
// opened when the port white-list allows them. A port that cannot be opened is logged and
// tried again at the next Sync.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/listener/hello_settings.hpp"
#include "gatewaylib/listener/restart_registry.hpp"
#include "gatewaylib/loader/reloader.hpp"
#include "gatewaylib/tcp/proxy.hpp"
#include "platform/http/server/relay_server.hpp"
#include "platform/http/server/server.hpp"
#include "platform/http/server/worker_pool.hpp"

namespace orv::gatewaylib::listener {

class PortTable {
 public:
  // `not_here`: ports served elsewhere (the control API's own port), never opened here.
  // `hello` chooses the TLS settings of "https" and "tls" ports; `registry` names every
  // listener opened (and offers those handed over). Both outlive the table. `tcp`: what the
  // proxies of "tcp" and "tls" ports apply to every connection.
  PortTable(config::Config conf, loader::Reloader& reloader, platform::http::ServerOptions options,
            std::set<int> not_here, HelloSettings& hello, RestartRegistry& registry,
            tcp::ProxySettings tcp = {});
  ~PortTable();
  PortTable(const PortTable&) = delete;
  PortTable& operator=(const PortTable&) = delete;

  void Sync();
  // The ports with a listener, in order.
  std::set<int> OpenPorts() const;
  // Shuts every listener; Sync opens none afterwards.
  void Stop();
  // Every listener stops accepting; open connections go on being served.
  void StopAccepting();

 private:
  struct Listener {
    loader::World::PortService service;
    std::unique_ptr<platform::http::Server> server;        // "http" and "https"
    std::unique_ptr<platform::http::RelayServer> relay;    // "tcp" and "tls"
    std::shared_ptr<tcp::Proxy> proxy;                     // the relay's services
    std::thread serving;
  };
  // The port's TLS settings (none for a plain protocol), once the white-list allows it.
  Result<std::optional<platform::http::TlsOptions>> TlsFor(int port,
                                                           const loader::World::PortService& service);
  void OpenTcp(int port, const loader::World::PortService& service,
               std::shared_ptr<tcp::Proxy> proxy);
  void Open(int port, const loader::World::PortService& service);
  static void Shut(Listener& listener);

  const config::Config conf_;
  loader::Reloader& reloader_;
  platform::http::ServerOptions options_;
  const tcp::ProxySettings tcp_;
  const std::set<int> not_here_;
  HelloSettings& hello_;
  RestartRegistry& registry_;
  // Where TCP connections whose service must first ask its registry are routed, so that no
  // relay thread waits on it.
  platform::http::WorkerPool lookups_{4, 1024};
  mutable std::mutex mu_;
  bool stopped_ = false;
  std::map<int, Listener> listeners_;
};

}  // namespace orv::gatewaylib::listener
