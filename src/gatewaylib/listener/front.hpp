#pragma once
// The node's plain-HTTP front: the main port serving the loaded world's APIs, the liveness
// route "/<health_check_endpoint_name>" ("/hello" when unset) and 404 "Not Found" for paths no
// API serves; APIs that asked for other ports are served on those (PortTable), which follow
// every reload. Routes are read from the reloader's world on every request, so a reload takes
// effect at once and a request in flight finishes on the world it began on.
//
// Every request begins on the I/O thread that read it; an API's chain runs there as far as
// it goes without waiting, and moves to a worker before the first step that would wait
// (Chain::Run). A request no step makes wait never leaves its I/O thread.
#include <memory>
#include <string>
#include <thread>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/listener/hello_settings.hpp"
#include "gatewaylib/listener/port_table.hpp"
#include "gatewaylib/tcp/proxy.hpp"
#include "gatewaylib/listener/restart_registry.hpp"
#include "gatewaylib/loader/reloader.hpp"
#include "platform/http/server/server.hpp"

namespace orv::gatewaylib::listener {

inline constexpr std::string_view kDefaultHealthEndpoint = "hello";

// Whether a listener may open the port: always for the node's own listen_port and
// control_api_port (logged once), always with disable_ports_whitelist; otherwise the port must
// be in the protocol's white-list. Error: "<protocol>:<port> trying to open disabled port".
Status CheckPortWhiteList(const config::Config& conf, int port, const std::string& protocol);

// Writes 404 "Not Found" (logged when track_404_logs is on).
void Handle404(const platform::http::Request& request, platform::http::Response& response);

// Serves one request against a world: wholly on this thread, or, `on_io_thread`, moving to a
// worker when a step would wait (the answer then completes later).
void ServeRequest(const loader::World& world, const std::string& health_path,
                  platform::http::Request& request, platform::http::Response& response,
                  bool on_io_thread = false);

// Serves one request from `router` (the main port's or another port's) of a world: 404 when
// no route matches.
void ServeFromRouter(const loader::World& world, const mux::Router& router,
                     platform::http::Request& request, platform::http::Response& response,
                     bool on_io_thread);

// Runs `chain` for the request on an I/O thread, moving it to a worker when a step would
// wait; 503 when the workers' queue is full. `batch_sub_request`: the request is one of a
// batch's (request/batch_origin).
void ServeChainFromIoThread(const std::shared_ptr<const middleware::Chain>& chain,
                            platform::http::Request& request,
                            platform::http::Response& response, bool batch_sub_request = false);

// The handler of the control API's paths ("/orv/..."), when the node mounts it.
using ControlHandler = platform::http::Handler;
inline constexpr std::string_view kControlPathPrefix = "/orv/";

class GatewayFront {
 public:
  // Binds `conf.listen_address:conf.listen_port` (0: a free port) and serves on a thread.
  // With a control handler, the control API's paths go to it: on the main port when
  // control_api_port is 0, else on a port of their own (where every other path is 404). With
  // a liveness handler, it answers the liveness route in place of the fixed "pass" reply.
  // TLS listeners choose each hello's settings from the configuration, the loaded APIs and
  // `certificates` (may be null: certificate files only). `tcp`: what the proxies of "tcp" and
  // "tls" ports apply to every connection.
  static Result<std::unique_ptr<GatewayFront>> Start(
      const config::Config& conf, loader::Reloader& reloader,
      platform::http::ServerOptions options = {}, ControlHandler control = {},
      platform::http::Handler liveness = {},
      std::shared_ptr<certs::CertificateManager> certificates = nullptr,
      tcp::ProxySettings tcp = {});
  ~GatewayFront();
  int Port() const { return server_->Port(); }
  // The ports open for APIs that asked for another port than the main one.
  std::set<int> OtherPorts() const { return other_ports_->OpenPorts(); }
  // The port the control API answers on (the main port when it shares it; 0 without one).
  int ControlPort() const;
  // The node's listeners by name, for a successor to take over (sockets a predecessor handed
  // over through the environment are served first).
  RestartRegistry& restart_registry() { return *registry_; }
  void Stop();
  // Every listener stops accepting (a successor took them over); open connections go on
  // being served until Stop.
  void StopAccepting();

 private:
  GatewayFront() = default;
  // Ahead of the servers, which choose each hello's settings through it and register with it:
  // gone after them.
  std::unique_ptr<HelloSettings> hello_;
  std::unique_ptr<RestartRegistry> registry_;
  std::unique_ptr<platform::http::Server> server_;
  std::thread serving_;
  bool has_control_ = false;
  std::unique_ptr<platform::http::Server> control_server_;
  std::thread control_serving_;
  loader::Reloader* reloader_ = nullptr;
  std::unique_ptr<PortTable> other_ports_;
};

}  // namespace orv::gatewaylib::listener
