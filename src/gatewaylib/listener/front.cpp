#include "gatewaylib/listener/front.hpp"

#include <atomic>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/listener/registered_listen.hpp"
#include "gatewaylib/listener/tls_options.hpp"
#include "gatewaylib/middleware/worker_hop.hpp"
#include "gatewaylib/ratelimit/request_rate.hpp"
#include "gatewaylib/request/batch_origin.hpp"
#include "gatewaylib/request/clean_path.hpp"
#include "gatewaylib/systemapi/whole_body.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/message/recycled.hpp"

namespace orv::gatewaylib::listener {
namespace {

log::Entry MainLog() { return log::Get().WithField("prefix", "main"); }

std::string HealthPath(const config::Config& conf) {
  return "/" + (conf.HealthCheckEndpointName.empty() ? std::string(kDefaultHealthEndpoint)
                                                     : conf.HealthCheckEndpointName);
}

// The control API's paths ("/orv/...").
bool IsControlPath(const platform::http::Request& request) {
  return request.path.starts_with(kControlPathPrefix);
}

}  // namespace

Status CheckPortWhiteList(const config::Config& conf, int port, const std::string& protocol) {
  if (conf.DisablePortWhiteList) return Ok();
  if (port == conf.ListenPort || (conf.ControlAPIPort != 0 && port == conf.ControlAPIPort)) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      MainLog().Info("The node's own listen and control ports are always allowed");
    }
    return Ok();
  }
  auto found = conf.PortWhiteListMap.find(protocol);
  if (found != conf.PortWhiteListMap.end() && found->second.Match(port)) return Ok();
  return Fail(protocol + ":" + std::to_string(port) + " trying to open disabled port",
              ErrorKind::kPermissionDenied);
}

void Handle404(const platform::http::Request& request, platform::http::Response& response) {
  if (config::Global()->Track404Logs) {
    log::Get()
        .WithField("request", request.method + " " + request.path + " HTTP/" +
                                  std::to_string(request.version / 10) + "." +
                                  std::to_string(request.version % 10))
        .WithField("origin", request.remote_addr)
        .Error("Not Found");
  }
  response.WriteHeader(404);
  response.Write("Not Found");
}

void ServeChainFromIoThread(const std::shared_ptr<const middleware::Chain>& chain,
                            platform::http::Request& request,
                            platform::http::Response& response, bool batch_sub_request) {
  // In a block of its own, which a worker or the proxy's relay shares past this call (instead
  // of moving the context out).
  auto context = platform::http::MakeRecycled<ctx::RequestContext>();
  context->batch_sub_request = batch_sub_request;
  middleware::Exchange exchange{request, response, *context, chain->api(), false, &context};
  const auto stopped = chain->Run(exchange);
  if (!stopped) return;
  // The rest of the chain goes on on a worker (or here, for a Response that cannot wait).
  middleware::RunChainEnd(exchange, chain->shared_api(),
                          [chain, from = *stopped](middleware::Exchange& x) { chain->Run(x, from); });
}

void ServeRequest(const loader::World& world, const std::string& health_path,
                  platform::http::Request& request, platform::http::Response& response,
                  bool on_io_thread) {
  if (request.path == health_path) {
    response.Header().Set("Content-Type", "application/json");
    response.Write(R"({"status":"pass"})");
    return;
  }
  ServeFromRouter(world, world.router, request, response, on_io_thread);
}

void ServeFromRouter(const loader::World& world, const mux::Router& router,
                     platform::http::Request& request, platform::http::Response& response,
                     bool on_io_thread) {
  // A path with "." or ".." segments or repeated slashes is sent to its clean form, never
  // routed as it is (unless the node is told to leave paths as they come).
  if (request::NeedsCleaning(request.path) &&
      !config::Global()->HttpServerOptions.SkipURLCleaning &&
      request::RedirectUncleanPath(request, response)) {
    return;
  }
  // The front reads no route variables: the listen path's are the API's to resolve.
  // The Host field is looked up only for a router that reads it.
  auto found = router.FindTarget(router.RoutesByHost() ? request.Host() : std::string_view(),
                                 request.path);
  // Taken off every request: only the node's own batches may say who sent them.
  const bool batch_sub_request = request::TakeBatchOrigin(request);
  if (!found) return Handle404(request, response);
  // The node's load, as it reports it to the other nodes: every request an API's chain serves
  // (the count RateCheckMW stands for, made here rather than by a step of every chain).
  ratelimit::GlobalRate().Add();
  const auto& chain = world.routes[*found].chain;
  if (on_io_thread) return ServeChainFromIoThread(chain, request, response, batch_sub_request);
  ctx::RequestContext context;
  context.batch_sub_request = batch_sub_request;
  chain->Serve(request, response, context);
}

Result<std::unique_ptr<GatewayFront>> GatewayFront::Start(
    const config::Config& conf, loader::Reloader& reloader, platform::http::ServerOptions options,
    ControlHandler control, platform::http::Handler liveness,
    std::shared_ptr<certs::CertificateManager> certificates, tcp::ProxySettings tcp) {
  if (auto allowed = CheckPortWhiteList(conf, conf.ListenPort, "http"); !allowed) {
    return std::unexpected(allowed.error());
  }
  std::string health_path = HealthPath(conf);
  // Every request begins on its I/O thread: an API's chain moves it when a step would wait, the
  // control API moves what waits for the store to a worker. The liveness check only copies the
  // node's last component results, so it is answered where it was read.
  const bool control_here = control && conf.ControlAPIPort == 0;
  options.serve_inline = [](const platform::http::Request&) { return true; };
  // An API request's body streams on to the upstream as it arrives, never held whole. A control
  // API body is read whole first, unless it is announced past the control API's bound: that
  // request goes to its handler unread, to be refused at once (its bytes dropped after).
  options.stream_body = [control_here](const platform::http::Request& request) {
    return !(control_here && IsControlPath(request)) || systemapi::AnnouncesBodyPastBound(request);
  };
  if (conf.HttpServerOptions.ReadTimeout > 0) {
    options.read_timeout = std::chrono::seconds(conf.HttpServerOptions.ReadTimeout);
  }
  if (conf.HttpServerOptions.WriteTimeout > 0) {
    options.write_timeout = std::chrono::seconds(conf.HttpServerOptions.WriteTimeout);
  }
  std::unique_ptr<GatewayFront> front(new GatewayFront());
  front->hello_ = std::make_unique<HelloSettings>(
      conf, [&reloader] { return reloader.Current(); }, std::move(certificates));
  const bool shares_control = control && conf.ControlAPIPort == 0;
  if (conf.Security.ControlAPIUseMutualTLS && shares_control) {
    MainLog().Warning(
        "control_api_use_mutual_tls without a control_api_port of its own: every TLS client of "
        "the main port is asked for a certificate, and the control API's paths require one");
  }
  auto tls = FrontTlsOptions(conf, *front->hello_, conf.ListenPort,
                             shares_control ? ListenerRole::kSharesControl : ListenerRole::kApis);
  if (!tls) return std::unexpected(tls.error());
  front->registry_ = RestartRegistry::FromEnvironment();
  auto server =
      ListenRegistered(*front->registry_, conf.ListenAddress, conf.ListenPort, options, *tls);
  if (!server) return std::unexpected(server.error());
  front->server_ = std::move(*server);
  front->has_control_ = static_cast<bool>(control);
  ControlHandler shared_control = conf.ControlAPIPort == 0 ? control : ControlHandler();
  if (control && conf.ControlAPIPort != 0) {
    platform::http::ServerOptions control_options = options;
    control_options.serve_inline = IsControlPath;
    control_options.stream_body = [](const platform::http::Request& request) {
      return IsControlPath(request) && systemapi::AnnouncesBodyPastBound(request);
    };
    auto control_tls =
        FrontTlsOptions(conf, *front->hello_, conf.ControlAPIPort, ListenerRole::kControl);
    if (!control_tls) return std::unexpected(control_tls.error());
    auto control_server = ListenRegistered(*front->registry_, conf.ListenAddress,
                                           conf.ControlAPIPort, control_options, *control_tls);
    if (!control_server) return std::unexpected(control_server.error());
    front->control_server_ = std::move(*control_server);
    MainLog().Info("Starting control API server on: " + conf.ListenAddress + ":" +
                   std::to_string(front->control_server_->Port()));
    front->control_serving_ = std::thread([server = front->control_server_.get(), control,
                                           &reloader, port = conf.ControlAPIPort] {
      auto served = server->Serve([&control, &reloader, port](platform::http::Request& request,
                                                             platform::http::Response& response) {
        if (IsControlPath(request)) return control(request, response);
        // APIs that asked for the control API's port are served beside it, on a worker.
        const loader::World& world = reloader.Borrow();
        const mux::Router* router = world.PortRouter(port);
        if (!router) return Handle404(request, response);
        ServeFromRouter(world, *router, request, response, false);
      });
      if (!served) MainLog().WithError(served.error().message).Error("Can't start listener");
    });
  }
  std::set<int> not_here;
  if (front->control_server_) not_here.insert(conf.ControlAPIPort);
  front->other_ports_ = std::make_unique<PortTable>(conf, reloader, options, std::move(not_here),
                                                    *front->hello_, *front->registry_,
                                                    std::move(tcp));
  front->reloader_ = &reloader;
  // A reload changes the APIs' certificates and client-certificate policies: every hello's
  // settings are made anew.
  reloader.SetOnLoaded([table = front->other_ports_.get(), hello = front->hello_.get()] {
    hello->Flush();
    table->Sync();
  });
  front->other_ports_->Sync();
  // Sockets handed over for ports this node no longer serves.
  front->registry_->CloseUntaken();
  MainLog().Warning("Starting HTTP server on: " + conf.ListenAddress + ":" +
                    std::to_string(front->server_->Port()));
  front->serving_ = std::thread([server = front->server_.get(), &reloader, health_path,
                                 shared_control, liveness] {
    auto served =
        server->Serve([&reloader, &health_path, &shared_control, &liveness](
                          platform::http::Request& request, platform::http::Response& response) {
          if (shared_control && IsControlPath(request)) {
            return shared_control(request, response);
          }
          if (liveness && request.path == health_path) return liveness(request, response);
          ServeRequest(reloader.Borrow(), health_path, request, response, true);
        });
    if (!served) MainLog().WithError(served.error().message).Error("Can't start listener");
  });
  return front;
}

int GatewayFront::ControlPort() const {
  if (!has_control_) return 0;
  return control_server_ ? control_server_->Port() : server_->Port();
}

void GatewayFront::StopAccepting() {
  if (other_ports_) other_ports_->StopAccepting();
  if (server_) server_->StopAccepting();
  if (control_server_) control_server_->StopAccepting();
}

void GatewayFront::Stop() {
  if (reloader_) reloader_->SetOnLoaded({});
  if (other_ports_) other_ports_->Stop();
  if (server_) server_->Stop();
  if (serving_.joinable()) serving_.join();
  if (control_server_) control_server_->Stop();
  if (control_serving_.joinable()) control_serving_.join();
}

GatewayFront::~GatewayFront() { Stop(); }

}  // namespace orv::gatewaylib::listener
